#pragma once

// Control codes that the driver handles itself; every other code asks for the
// outcome of the last write and goes on to the host's own handling.
enum CommandCode : int {
    kWriteRegister = 206,
    kWriteRegisters = 210,
    kHostCommandJson = 310,
    kHostCommand = 320,
    kSnapshotText = 801,
    kSnapshotReference = 803,
};

// What cmd_result_ reports of the last write: still waiting for its answer,
// echoed as sent, or echoed otherwise.
enum CommandOutcome : int {
    kOutcomePending = -1,
    kOutcomeConfirmed = 1,
    kOutcomeNotConfirmed = 3,
};

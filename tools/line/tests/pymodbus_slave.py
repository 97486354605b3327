#!/usr/bin/python3
"""A Modbus slave that nobody here wrote: Debian's pymodbus (python3-pymodbus,
3.0) serving the controller's map, coils 0-79 and holding registers 0-63,
over TCP, for the bench host's tests.

  pymodbus_slave.py --framer rtu|socket [--slaves 1,2] [--port 0]

rtu: RTU frames on the stream, as a serial device server carries them;
socket: Modbus TCP. Prints "PORT <port>" once it listens on 127.0.0.1, then
serves until it is stopped. A unit id not served gets no answer, as on a bus.

The values, the same for every run, differ by slave and address so that a
value read from the wrong place shows:
  holding register r of slave s: 0x1000 * s + 0x0A00 + r
  coil c of slave s: 1 when (c + s) % 3 == 0
"""

import argparse
import asyncio
import logging

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server.async_io import ModbusTcpServer

COILS = 80
REGISTERS = 64
FRAMERS = {"rtu": ModbusRtuFramer, "socket": ModbusSocketFramer}


def slave_context(slave):
    registers = [0x1000 * slave + 0x0A00 + r for r in range(REGISTERS)]
    coils = [int((c + slave) % 3 == 0) for c in range(COILS)]
    # zero_mode: address 0 on the wire is the block's first value.
    return ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, coils),
        hr=ModbusSequentialDataBlock(0, registers),
        zero_mode=True,
    )


async def serve(framer, slaves, port):
    context = ModbusServerContext(
        slaves={s: slave_context(s) for s in slaves}, single=False
    )
    server = ModbusTcpServer(
        context,
        framer=FRAMERS[framer],
        address=("127.0.0.1", port),
        allow_reuse_address=True,
        ignore_missing_slaves=True,
    )
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print("PORT", server.server.sockets[0].getsockname()[1], flush=True)
    await task


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--framer", choices=sorted(FRAMERS), required=True)
    parser.add_argument("--slaves", default="1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    # A master that hangs up is routine here, not an error to print.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    slaves = [int(s) for s in args.slaves.split(",")]
    asyncio.run(serve(args.framer, slaves, args.port))


if __name__ == "__main__":
    main()

#pragma once

#include <gtest/gtest.h>

#include "tests/support/ScenarioStore.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZoneGuard.h"

// A test on the scenario's store (scenario_store::fill) in a directory of its
// own, with the local zone China's.
class ScenarioStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(store_.open(dir_.file("history.db"), HistoryStore::Mode::write).ok());
        const StoreResult filled = scenario_store::fill(store_);
        ASSERT_TRUE(filled.ok()) << filled.message;
    }

    ZoneGuard zone_{kChinaTime};
    TempDir dir_;
    HistoryStore store_;
};

// A port opened through the library on a scripted pty peer, with the serial
// time-outs shortened so that "no answer" cases end quickly.
#pragma once

#include <gtest/gtest.h>

#include "ReaderLink.h"
#include "serialport.h"
#include "ptypeer.h"

constexpr SerialTimeouts kTestTimeouts = {400, 10, 800, 10, 800};

class OpenPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSerialTimeoutsForTesting(kTestTimeouts);
        ASSERT_EQ(CommOpen(&h_, peer_.slavePath().c_str()), 0u);
    }
    void TearDown() override
    {
        CommClose(&h_);
        SetSerialTimeoutsForTesting(kDefaultSerialTimeouts);
    }

    PtyPeer peer_;
    int32_t h_ = 0;
};

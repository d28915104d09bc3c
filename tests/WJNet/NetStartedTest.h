#pragma once
// A test of the network library's devices: the library started in a folder
// of its own whose "WJNet.ini" keeps the TLS pins in that folder too; the io
// threads stopped afterwards (OpenSSL's state of each thread ends with them;
// every client of the test was stopped), the timings restored and the
// worker pool's failure seam disarmed, whatever the test left of it.
#include <gtest/gtest.h>

#include <string>

#include "NetTestUtil.h"
#include "TestUtil.h"
#include "WJNetLifecycle.h"
#include "WJTiming.h"
#include "sl_task.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"

class NetStartedTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        wjnet_test::write_file(m_dir.file("WJNet.ini"), "[WJNetTls]\npin_file=" + pin_file() + "\n");
        ASSERT_EQ(wj_net_init_in(m_dir.path().c_str()), 1);
    }
    void TearDown() override
    {
        sl_task_fail_reset();
        wj_net_uninit();
        wj_timing_reset();
    }
    std::string pin_file() const { return m_dir.file("pins"); }

    wjkit::TempDir m_dir;
};

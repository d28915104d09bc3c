#pragma once
// Answers the fake binary device's requests by their main command from a
// table that a test changes as it goes; heartbeats and logins keep the
// fake's default answers. The script must outlive the fake that calls it.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "FakeBinaryDevice.h"

struct BinaryScript {
    std::mutex mutex;
    std::map<uint16_t, std::vector<wjfake::ScriptedReply>> by_main;

    // No replies: the device stays silent to that command.
    void set(uint16_t main, std::vector<wjfake::ScriptedReply> replies)
    {
        std::lock_guard<std::mutex> lock(mutex);
        by_main[main] = std::move(replies);
    }
    wjfake::BinaryResponder responder()
    {
        return [this](const wjfake::BinaryMessage& m, std::vector<wjfake::ScriptedReply>& out) {
            std::lock_guard<std::mutex> lock(mutex);
            const auto it = by_main.find(m.main);
            if (it == by_main.end())
                return false;
            out = it->second;
            return true;
        };
    }
};

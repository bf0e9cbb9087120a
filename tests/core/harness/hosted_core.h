// One core runtime, linked in, wired to its own fake host and started with the given parameters.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core_runtime.h"
#include "fake_host.h"
#include "host_channel.h"
#include "peer_link.h"

namespace pelu::test {

struct HostedCore {
    // timings: the links' (a short silence, so that a cut link is found down soon).
    explicit HostedCore(const core2host::InitCoreParams& params, const core::LinkTimings& timings = {})
        : host(&core::HostChannel::releaseFrame)
    {
        EXPECT_TRUE(runtime.initializeHostApi(host.api()));
        runtime.setLinkTimings(timings);
        failure = start(params);
    }

    // initCore with the parameters: "" when the core started, else the reason it did not.
    std::string start(const core2host::InitCoreParams& params)
    {
        const std::string bytes = serialize(params);
        return runtime.initCore(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    }

    FakeHost host;
    core::CoreRuntime runtime;
    // What the first start answered: "" when the core started.
    std::string failure;
};

} // namespace pelu::test

// Benchmarks that listen run only inside a network namespace of their own: the program starts
// itself again in a fresh one (PELU_NETNS_SCRIPT, scripts/netns.sh) unless it runs in one.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pelu::bench {

// Returns only inside a namespace; false when the program could not start itself in one.
inline bool inNetns(int argc, char** argv, const char* name)
{
    const char* inside = std::getenv("PELU_IN_NETNS");
    if (inside && std::strcmp(inside, "1") == 0)
        return true;
    std::vector<char*> args{const_cast<char*>(PELU_NETNS_SCRIPT)};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(PELU_NETNS_SCRIPT, args.data());
    std::perror((std::string(name) + ": cannot enter a network namespace").c_str());
    return false;
}

} // namespace pelu::bench

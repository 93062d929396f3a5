// The entry point: hands the argument vector to the driver and ends the
// process with its status, after standard output has been written out.
#include <cstddef>
#include <string>
#include <vector>

#include "console/console.h"
#include "cli/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform::StartUp();
    ConsoleInit();

    std::vector<std::string> args;
    std::string commandLine;
    std::string modulePath;
    int argumentsAsTyped = 1;
    if (platform::RawCommandLine(commandLine, modulePath) == 1) {
        platform::LeadByteTable leadBytes;
        platform::AnsiLeadBytes(leadBytes);
        SplitCommandLine(commandLine, modulePath, leadBytes, args);
        std::string typedLine;
        std::size_t heldFrom = 0;
        if (platform::TypedCommandLine(typedLine, heldFrom) == 1) {
            argumentsAsTyped = ArgumentsAsTyped(args, typedLine, heldFrom, leadBytes);
        }
    } else {
        args.assign(argv, argv + argc);
    }
    std::vector<const char*> vector;
    vector.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        vector.push_back(arg.c_str());
    }
    vector.push_back(nullptr);

    int status = RunMain(static_cast<int>(args.size()), vector.data(), argumentsAsTyped);
    FlushOutput();
    platform::EndProcess(status);
}

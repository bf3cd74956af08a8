#ifndef MIREVAL_TOOLS_DRIVER_RUN_H_
#define MIREVAL_TOOLS_DRIVER_RUN_H_

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace mireval::driver {

// The whole of mireval-host: parses `args` (without the program name), reads
// the configuration, starts the plug-in (`self` is the driver's own path, for
// finding it), runs the command, stops the plug-in with "Control.Quit" and
// returns the exit status (0 success, 1 failure, 2 a malformed command line).
// Questions of the plug-in are asked on `out` and answered from `in`.
int Run(const std::vector<std::string>& args, const std::string& self, std::istream& in,
        std::ostream& out, std::ostream& err);

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_RUN_H_

// mireval-host: runs the plug-in the way the Terraform host does. See run.h.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "driver/interrupts.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  // Interrupts are taken by the driver's watcher (see Run), never by their
  // default effect; this must come before any thread starts.
  mireval::driver::BlockInterrupts();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = argv[0];
  return mireval::driver::Run(args, self, std::cin, std::cout, std::cerr);
}

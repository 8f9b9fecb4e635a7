/*
 * Records the command-line arguments, then runs start-up and returns its exit status.
 */
#include "main/startup.hpp"
#include "platform/process/workers.hpp"

int main(int argc, char** argv) {
  zorvan::platform::process::remember_arguments(argc, argv);
  return zorvan::main::start();
}

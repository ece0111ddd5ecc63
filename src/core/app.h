#pragma once
// The application handle that commands and background tasks receive: the process-wide services
// that every subsystem reaches. Everything it refers to lives until the process ends.

namespace velkarune {

class StateRegistry;
class StoreRegistry;
class Runtime;
struct Config;
namespace shell {
class Shell;
}

struct App {
  StateRegistry& state;
  StoreRegistry& stores;
  Runtime& runtime;
  shell::Shell& shell;
  const Config& config;
};

}  // namespace velkarune

// The bound object App: one table from operation name to handler, shared by
// every transport. Handlers may run concurrently on any thread; App itself
// holds no lock beyond the one guarding the shell's context.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/operation.h"
#include "app/shell_context.h"

namespace velto::app {

// The outcome of one call as a transport hands it on: the JSON result (null
// for none) or the error text.
struct CallOutcome {
  bool Ok = false;
  Json Result;
  std::string Error;
};

class App {
 public:
  App();

  // Runs `operation` with the JSON array `args`.
  CallOutcome Call(std::string_view operation, const Json& args) const;
  bool Has(std::string_view operation) const;

  // Called once by the shell when its window has started.
  void Startup(std::shared_ptr<ShellContext> ctx);
  std::shared_ptr<ShellContext> ctx() const;

 private:
  OperationTable table_;
  mutable std::mutex ctxMu_;
  std::shared_ptr<ShellContext> ctx_;
};

}  // namespace velto::app

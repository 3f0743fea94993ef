// Installs the test hold a text names ("<step code>[@start|@<n>]",
// test_hold.h) while it lives, so that the cuts started meanwhile wait
// there until they are stopped (logic/cut_hold.h).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "logic/cut_hold.h"
#include "test_hold.h"

namespace velto::testutil {

class HoldAt {
 public:
  explicit HoldAt(std::string_view text) : hold_(StepHold::Parse(text)) {
    if (!hold_) ADD_FAILURE() << "no test hold: " << text;
    logic::InstallCutHold(hold_ ? &*hold_ : nullptr);
  }
  ~HoldAt() { logic::InstallCutHold(nullptr); }
  HoldAt(const HoldAt&) = delete;
  HoldAt& operator=(const HoldAt&) = delete;

 private:
  std::optional<StepHold> hold_;
};

}  // namespace velto::testutil

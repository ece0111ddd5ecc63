#pragma once
// Every event a test's back end sends is held to the table of events: a name the table lacks, or a
// payload whose keys, order or kinds differ from its row, fails the test that sent it.

#include <gtest/gtest.h>

#include "core/event_table_text.h"
#include "shell/headless_shell.h"

namespace velkarune::testing {

inline void expect_declared_event(const shell::HeadlessShell::Event& event) {
  const events::EventSpec* row = events::find_event(event.name);
  if (row == nullptr) {
    ADD_FAILURE() << "an event the table of events does not declare: " << event.name;
    return;
  }
  EXPECT_EQ(events::payload_mismatch(*row, event.payload), "");
}

}  // namespace velkarune::testing

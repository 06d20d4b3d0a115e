#pragma once
// The configuration the tests of the whole program start from: one rule
// switched on that files PDFs from Downloads into Documents (or the folder
// given) at once.

#include "app/src/model.h"
#include "app/src/store.h"

#include <string>

namespace drawlyne::testing {

inline Config pdfs_watch_config(const std::string& dest = "{documents}") {
  Config config = store::fresh();
  Rule rule;
  rule.id = "pdfs";
  rule.name = "PDFs";
  rule.enabled = true;
  rule.mode = Mode::Watch;
  rule.watches = {"{downloads}"};
  rule.conditions.extensions = {"pdf"};
  rule.action = RuleAction::MoveTo{dest};
  config.rules = {rule};
  config.settings.settle_seconds = 0;
  return config;
}

}  // namespace drawlyne::testing

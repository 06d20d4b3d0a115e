// The review prompt's commands. This build has no store page and never asks.

#include "app/src/handlers.h"
#include "app/src/rating.h"
#include "app/src/updater.h"

namespace drawlyne::commands {

Answer rating_moment(Call& c) {
  return Answer::value(rating::moment(c.core(), rating::kStoreCopy, updater::kRunningVersion,
                                      [] { return rating::request_review(); }));
}

// No store page address is offered, so the page hides its rating section.
Answer review_page(Call&) { return Answer::null(); }

Answer open_review_page(Call&) { return refuse("rating.no_store_page"); }

}  // namespace drawlyne::commands

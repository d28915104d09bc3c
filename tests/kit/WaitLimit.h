#pragma once
// How long a test waits for something that normally happens well within a
// second: far above that, so that a busy or two-core machine never runs out.
// A wait that ends early costs nothing; only a real fault waits this long.

namespace wjkit {

const int kEventLimitMs = 60000;

}  // namespace wjkit

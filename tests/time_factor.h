#pragma once

// The short time limits tests give a simulated peer stretch by this factor in a slower build (the
// sanitizer build sets ZEB_TEST_TIME_FACTOR). Where a row needs a limit to run out before a peer's
// deliberate delay ends, the delay stretches with it.
#ifndef ZEB_TEST_TIME_FACTOR
#define ZEB_TEST_TIME_FACTOR 1
#endif

constexpr int kTestTimeFactor = ZEB_TEST_TIME_FACTOR;

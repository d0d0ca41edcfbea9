// The detector's runtime objects across threads and process exit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "vad/silero_vad.h"
#include "vad_fixtures.h"

namespace orvane {
namespace {

SileroConfig real_config() {
  return SileroConfig{fixtures::kSileroModel, fixtures::kRealOrtLibrary, 16000, 0.5f};
}

// A capture worker is detached when its object is collected, so the process
// may exit while it is inside a model run: the environment must outlive it.
TEST(SileroLifetime, ExitWhileAnotherThreadScoresIsClean) {
  EXPECT_EXIT(
      {
        auto vad = create_silero_vad(real_config());
        if (!vad) std::_Exit(3);
        std::atomic<bool> scoring{false};
        std::thread worker([&] {
          const std::vector<float> window(512, 0.01f);
          for (;;) {
            (void)vad->process(window);
            scoring.store(true);
          }
        });
        worker.detach();
        while (!scoring.load()) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SileroLifetime, DetectorsCreatedOnManyThreadsAtOnceAllWork) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> working{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      auto vad = create_silero_vad(real_config());
      if (!vad) return;
      const std::vector<float> window(512, 0.0f);
      if (vad->process(window).has_value()) working.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(working.load(), kThreads);
}

}  // namespace
}  // namespace orvane

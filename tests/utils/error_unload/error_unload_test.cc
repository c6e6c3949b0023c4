// Unloading libKQUtils while threads that recorded a last error live on: as
// an application whose plug-in loader closes the library. The program loads
// the library by name and does not link it, so that it really goes.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <future>
#include <thread>

#include "kqos.h"

namespace {

const int kParameterError = -10006;

}  // namespace

TEST(KQErrorUnload, ThreadsThatRecordedAnErrorEndAfterTheLibraryIsGone) {
  void* utils = kq_dlopen(KQ_UTILS_LIBRARY);
  ASSERT_NE(nullptr, utils) << kq_dlerror();
  void* driver = kq_dlopen(KQ_LOG_DRIVER_LIBRARY);
  ASSERT_NE(nullptr, driver) << kq_dlerror();
  auto recordError = reinterpret_cast<int (*)()>(kq_dlsym(driver, "kqtest_record_error"));
  ASSERT_NE(nullptr, recordError);

  // One thread ends while the library is loaded, one after it is gone, and
  // the main thread keeps its record to the end: each record is freed once
  // (the leak checker of the sanitizer build watches the last two).
  int endedEarly = 0;
  std::thread([&] { endedEarly = recordError(); }).join();
  EXPECT_EQ(kParameterError, endedEarly);
  EXPECT_EQ(kParameterError, recordError());

  std::promise<int> recorded;
  std::promise<void> unloaded;
  std::thread outliving([&] {
    recorded.set_value(recordError());
    unloaded.get_future().wait();
    // Ends here: with the key still in place, the thread's exit would call
    // the key's destructor in the unmapped library.
  });
  EXPECT_EQ(kParameterError, recorded.get_future().get());

  EXPECT_EQ(0, kq_dlclose(driver));
  EXPECT_EQ(0, kq_dlclose(utils));
  EXPECT_EQ(nullptr, dlopen(KQ_UTILS_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) << "libKQUtils is still loaded";

  unloaded.set_value();
  outliving.join();
}

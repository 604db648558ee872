// StartEngineThread: names the new thread from the starting one, as soon as
// it exists, so that the name is in place when the call returns.
#include "memora/knowledge/enginethread.h"

#include <algorithm>
#include <pthread.h>
#include <string>
#include <utility>

namespace {

constexpr std::size_t kNameChars = 15; // the kernel's limit, without the zero

} // namespace

std::thread StartEngineThread(const char* pszName, std::function<void()> body) {
    const std::string strName(pszName,
                              std::min(std::char_traits<char>::length(pszName), kNameChars));
    std::thread thread(std::move(body));
    // A name is only an aid: a failure (the thread already ended) leaves the
    // thread as it is.
    pthread_setname_np(thread.native_handle(), strName.c_str());
    return thread;
}

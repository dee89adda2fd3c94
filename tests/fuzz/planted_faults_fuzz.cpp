// A target with planted faults, for the driver's own test: each input that
// starts with a fault's word makes that fault, so the driver must report it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {
char* volatile g_kept = nullptr;
volatile int g_sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.starts_with("overflow")) {
        char* p = new char[4];
        p[static_cast<unsigned char>(in.size())] = 1;  // past the end
        g_sink = p[0];
        delete[] p;
    } else if (in.starts_with("signed")) {
        int x = 0x7fffffff - 2;
        x += static_cast<int>(in.size());  // past INT_MAX
        g_sink = x;
    } else if (in.starts_with("hang")) {
        for (;;) g_sink = g_sink + 1;
    } else if (in.starts_with("leak")) {
        g_kept = new char[16];
        g_kept = nullptr;
    } else if (size >= 3 && data[0] == 'd' && data[1] == 'e' && data[2] == 'e') {
        // Reached only by mutation from the seed "de", a byte at a time.
        if (size >= 4 && data[3] == 'p') __builtin_trap();
    }
    return 0;
}

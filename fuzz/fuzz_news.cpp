// Feeds the news document parser, with its Base64 and PNG decoding. Input framing: a first
// byte whose lowest bit is clear gives the rest as the document; set, the rest is taken as
// PNG bytes and placed Base64-encoded into a one-item document, so that the image decoder
// gets bytes of the fuzzer's choosing without the fuzzer having to learn Base64.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/log.h"
#include "services/ping.h"

namespace {

std::string base64_encode(const uint8_t* data, size_t size)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t b0 = data[i];
        const uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
        const uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
        const uint32_t triple = b0 << 16 | b1 << 8 | b2;
        out += ALPHABET[triple >> 18 & 63];
        out += ALPHABET[triple >> 12 & 63];
        out += i + 1 < size ? ALPHABET[triple >> 6 & 63] : '=';
        out += i + 2 < size ? ALPHABET[triple & 63] : '=';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_level = LOG_FATAL;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string document;
    if (data[0] & 1)
        document = R"([{"caption":"news","url":"http://example.org/","tilesize":1.0,"color":255,"image":")" +
                   base64_encode(data + 1, size - 1) + "\"}]";
    else
        document.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (auto items = news_parse(document)) {
        news_items = std::move(*items);
        news_take_images();
        news_items.clear();
    }
    return 0;
}

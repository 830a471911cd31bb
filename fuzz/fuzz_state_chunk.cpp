// The engine's state chunk as SET_CHUNK reads it: any input decodes or is refused without
// reading outside it; what decodes stays within the format's limits and encodes to a chunk
// that decodes to the same image.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "StateChunk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    standin::StateImage image;
    std::string why;
    if (!standin::decodeState(data, size, image, why)) {
        check(!why.empty());
        check(image == standin::StateImage{});
        return 0;
    }
    check(!image.product.empty() && image.product.size() <= standin::kStateMaxIdentifier);
    for (size_t i = 0; i < image.parameters.size(); ++i) {
        check(image.parameters[i].first < standin::kStateParameterIds);
        check(i == 0 || image.parameters[i - 1].first < image.parameters[i].first);
    }
    for (const auto& bank : image.banks)
        check(!bank || bank->size() == standin::kBankImageSize);
    for (const auto& text : image.texts)
        check(!text || text->size() <= standin::kStateMaxText);

    const std::vector<uint8_t> again = standin::encodeState(image);
    standin::StateImage second;
    check(standin::decodeState(again.data(), again.size(), second, why));
    check(second == image);
    return 0;
}

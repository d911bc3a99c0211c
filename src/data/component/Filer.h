#pragma once

#include <functional>
#include <string>

namespace zr {

class TStream;

// What a component sees of the streaming in DefineProperties: the way to declare binary
// stream properties, written after the published properties and read back by name.
class TFiler {
public:
    using StreamProc = std::function<void(TStream&)>;

    virtual ~TFiler() = default;

    // readData is given a stream over the stored content; writeData fills an empty stream.
    // With hasData false nothing is written for the property.
    virtual void DefineBinaryProperty(const std::string& name, StreamProc readData,
                                      StreamProc writeData, bool hasData) = 0;
};

} // namespace zr

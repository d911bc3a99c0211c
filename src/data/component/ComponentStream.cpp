/*
 * Writes a component tree to a stream and builds it back. A record is a signature followed by a
 * body: class name, component name, tagged properties up to an empty name, then child bodies up to
 * an empty class name. Writing takes the values from the property table and from the binary
 * properties the component declares; reading looks names up in the same two places and creates
 * children through a class registry. The registry in force and the nesting depth are kept per
 * thread, so reads started inside other reads share them.
 */
#include "data/component/ComponentStream.h"

#include "data/component/ByteReadStream.h"
#include "data/component/ClassRegistry.h"
#include "data/component/Component.h"
#include "data/component/Filer.h"
#include "data/component/MemoryStream.h"
#include "data/component/StreamError.h"

#include <cstring>
#include <limits>
#include <string>

namespace zr {

namespace {

constexpr char Signature[4] = {'Z', 'R', 'C', '1'};
constexpr int MaxDepth = 32;

// These numbers are stored in the stream, so changing one makes existing data unreadable. They are
// separate from the values of TPropertyType.
enum Tag : std::uint8_t {
    TagString = 1,
    TagBoolean = 2,
    TagInt32 = 3,
    TagInt64 = 4,
    TagDouble = 5,
    TagBinary = 6,
};

std::string WithArgument(const char* pattern, const std::string& argument) {
    std::string text = pattern;
    // The pattern must contain %s: otherwise find returns npos and replace raises
    // std::out_of_range.
    text.replace(text.find("%s"), 2, argument);
    return text;
}

// ---- writing ----

void WriteU8(TStream& stream, std::uint8_t value) {
    stream.WriteBuffer(&value, 1);
}

void WriteU32(TStream& stream, std::uint32_t value) {
    std::uint8_t bytes[4];
    // Least significant byte first whatever the machine: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    stream.WriteBuffer(bytes, 4);
}

void WriteU64(TStream& stream, std::uint64_t value) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    stream.WriteBuffer(bytes, 8);
}

void WriteLength(TStream& stream, std::size_t length) {
    // Lengths are stored in 32 bits; a larger one would be cut by the cast and the reader would
    // lose its place.
    if (length > std::numeric_limits<std::uint32_t>::max())
        throw StreamError(msg::StreamWrite);
    WriteU32(stream, static_cast<std::uint32_t>(length));
}

void WriteString(TStream& stream, const std::string& text) {
    WriteLength(stream, text.size());
    stream.WriteBuffer(text.data(), text.size());
}

void WriteValue(TStream& stream, const TPropertyValue& value) {
    // The variant's index is used as the property type, so the alternatives of TPropertyValue and
    // the values of TPropertyType must keep the same order.
    switch (static_cast<TPropertyType>(value.index())) {
    case TPropertyType::String:
        WriteU8(stream, TagString);
        WriteString(stream, std::get<std::string>(value));
        break;
    case TPropertyType::Boolean:
        WriteU8(stream, TagBoolean);
        WriteU8(stream, std::get<bool>(value) ? 1 : 0);
        break;
    case TPropertyType::Int32:
        WriteU8(stream, TagInt32);
        WriteU32(stream, static_cast<std::uint32_t>(std::get<std::int32_t>(value)));
        break;
    case TPropertyType::Int64:
        WriteU8(stream, TagInt64);
        WriteU64(stream, static_cast<std::uint64_t>(std::get<std::int64_t>(value)));
        break;
    case TPropertyType::Double: {
        std::uint64_t bits = 0;
        const double number = std::get<double>(value);
        // The bit pattern is copied, not converted, so the number comes back exactly, including
        // negative zero.
        std::memcpy(&bits, &number, sizeof bits);
        WriteU8(stream, TagDouble);
        WriteU64(stream, bits);
        break;
    }
    }
}

// Collects the binary stream properties a component declares, for writing.
class BinaryPropertyWriter : public TFiler {
public:
    explicit BinaryPropertyWriter(TStream& stream) : stream_(stream) {}

    void DefineBinaryProperty(const std::string& name, StreamProc /*readData*/,
                              StreamProc writeData, bool hasData) override {
        // An empty name must not be written, since the reader would take it for the end of the
        // properties.
        if (!hasData || name.empty())
            return;
        // The content goes to memory first because its length has to be written before it.
        TMemoryStream content;
        if (writeData)
            writeData(content);
        WriteString(stream_, name);
        WriteU8(stream_, TagBinary);
        WriteLength(stream_, content.Bytes().size());
        stream_.WriteBuffer(content.Bytes().data(), content.Bytes().size());
    }

private:
    TStream& stream_;
};

// Writes one component and, by recursion, its children. Each of the two lists ends with a zero
// length, which reads back as an empty string. A plain TComponent named "A" without children takes
// 27 bytes: 4 + 10 for the class name, 4 + 1 for the name and 4 for each end mark.
void WriteBody(TStream& stream, TComponent& component) {
    WriteString(stream, component.ClassName());
    WriteString(stream, component.Name());
    for (const TPropertyInfo* info : component.Properties().All()) {
        WriteString(stream, info->name);
        WriteValue(stream, info->get(component));
    }
    BinaryPropertyWriter binaries(stream);
    component.DefineProperties(binaries);
    WriteU32(stream, 0);
    component.GetChildren([&stream](TComponent& child) { WriteBody(stream, child); });
    WriteU32(stream, 0);
}

// ---- reading ----

// The registry and nesting depth of the read in progress on this thread, so that a stream
// property's reader that reads components itself uses the same registry and limit.
thread_local const TClassRegistry* activeRegistry = nullptr;
// A nested read continues from the current depth instead of starting at 0, so reads inside reads
// cannot get round MaxDepth.
thread_local int activeDepth = 0;

// Sets the thread's registry for one read and puts back the previous registry and depth on exit,
// also when an exception leaves the read.
class ReadScope {
public:
    explicit ReadScope(const TClassRegistry* registry)
        : previousRegistry_(activeRegistry), previousDepth_(activeDepth) {
        // A registry passed by the caller wins. With null, a nested read inherits the one in force
        // and an outermost read falls back to the global one.
        if (registry != nullptr)
            activeRegistry = registry;
        else if (activeRegistry == nullptr)
            activeRegistry = &TClassRegistry::Global();
    }
    ~ReadScope() {
        activeRegistry = previousRegistry_;
        activeDepth = previousDepth_;
    }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

    const TClassRegistry& Registry() const { return *activeRegistry; }

private:
    const TClassRegistry* previousRegistry_;
    int previousDepth_;
};

class DepthGuard {
public:
    DepthGuard() {
        if (++activeDepth > MaxDepth) {
            // The destructor does not run when the constructor throws, so the increment is undone
            // here.
            --activeDepth;
            throw StreamError(msg::InvalidStreamFormat);
        }
    }
    ~DepthGuard() { --activeDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

std::uint8_t ReadU8(TStream& stream) {
    std::uint8_t value = 0;
    stream.ReadBuffer(&value, 1);
    return value;
}

std::uint32_t ReadU32(TStream& stream) {
    std::uint8_t bytes[4];
    stream.ReadBuffer(bytes, 4);
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return value;
}

std::uint64_t ReadU64(TStream& stream) {
    std::uint8_t bytes[8];
    stream.ReadBuffer(bytes, 8);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

// A byte count, checked against what is left so that no huge buffer is ever allocated.
std::size_t ReadLength(TStream& stream) {
    const std::uint32_t length = ReadU32(stream);
    if (length > stream.Remaining())
        throw StreamError(msg::StreamRead);
    return length;
}

std::string ReadString(TStream& stream) {
    std::string text(ReadLength(stream), '\0');
    stream.ReadBuffer(text.data(), text.size());
    return text;
}

void ReadSignature(TStream& stream) {
    char signature[sizeof Signature];
    stream.ReadBuffer(signature, sizeof signature);
    if (std::memcmp(signature, Signature, sizeof Signature) != 0)
        throw StreamError(msg::InvalidStreamFormat);
}

TPropertyValue ReadValue(TStream& stream, std::uint8_t tag) {
    switch (tag) {
    case TagString:
        return ReadString(stream);
    case TagBoolean: {
        const std::uint8_t flag = ReadU8(stream);
        // Only 0 and 1 are ever written, so another byte means the data is damaged or the reader
        // is out of step.
        if (flag > 1)
            throw StreamError(msg::InvalidStreamFormat);
        return flag == 1;
    }
    case TagInt32:
        return static_cast<std::int32_t>(ReadU32(stream));
    case TagInt64:
        return static_cast<std::int64_t>(ReadU64(stream));
    case TagDouble: {
        const std::uint64_t bits = ReadU64(stream);
        double number = 0;
        std::memcpy(&number, &bits, sizeof number);
        return number;
    }
    default:
        throw StreamError(msg::InvalidStreamFormat);
    }
}

// The value converted to the property's type: exact, or an integer of the other width that
// fits.
TPropertyValue ConvertTo(const TPropertyInfo& info, TPropertyValue value) {
    if (static_cast<TPropertyType>(value.index()) == info.type)
        return value;
    if (info.type == TPropertyType::Int64 && std::holds_alternative<std::int32_t>(value))
        return static_cast<std::int64_t>(std::get<std::int32_t>(value));
    // A 64-bit 5 is accepted for an Int32 property; 2147483648 is one above the maximum, so it
    // falls through to the error instead of being truncated.
    if (info.type == TPropertyType::Int32 && std::holds_alternative<std::int64_t>(value)) {
        const std::int64_t number = std::get<std::int64_t>(value);
        if (number >= std::numeric_limits<std::int32_t>::min() &&
            number <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(number);
    }
    throw StreamError(WithArgument(msg::InvalidPropertyValue, info.name));
}

// Collects the binary stream properties a component declares, for reading.
class BinaryPropertyReader : public TFiler {
public:
    void DefineBinaryProperty(const std::string& name, StreamProc readData,
                              StreamProc /*writeData*/, bool /*hasData*/) override {
        // The procedure is only stored: the stream, not the order of declaration, decides when
        // each one runs.
        definitions_.push_back(Definition{name, std::move(readData)});
    }
    const StreamProc* Find(const std::string& name) const {
        for (const Definition& definition : definitions_)
            if (definition.name == name)
                return &definition.readData;
        return nullptr;
    }

private:
    struct Definition {
        std::string name;
        StreamProc readData;
    };
    std::vector<Definition> definitions_;
};

void ReadBinaryProperty(TStream& stream, TComponent& instance, const std::string& name,
                        BinaryPropertyReader& binaries, bool& defined) {
    const std::size_t length = ReadLength(stream);
    // The declarations are collected at the first binary property of an instance and reused for
    // the later ones, so DefineProperties runs at most once per body.
    if (!defined) {
        instance.DefineProperties(binaries);
        defined = true;
    }
    const TFiler::StreamProc* readData = binaries.Find(name);
    if (readData == nullptr || !*readData)
        throw StreamError(WithArgument(msg::PropertyNotFound, name));
    // The reader sees exactly the property's content; what it leaves unread is skipped.
    if (auto* bytes = dynamic_cast<TByteReadStream*>(&stream)) {
        // In-memory data is read in place. ReadLength has already checked that length bytes are
        // left, and skipping them before the procedure runs puts the outer stream at the next
        // property however much the procedure reads.
        TByteReadStream content(bytes->Current(), length);
        bytes->Skip(length);
        (*readData)(content);
    } else {
        // Another kind of stream gives no direct access to its bytes, so the content is copied
        // out, which also moves that stream past it.
        std::vector<std::uint8_t> buffer(length);
        stream.ReadBuffer(buffer.data(), length);
        TByteReadStream content(buffer.data(), buffer.size());
        (*readData)(content);
    }
}

void ReadBody(TStream& stream, TComponent& instance, const TClassRegistry& registry);

// Reads one child body (its class name already read) into parent.
void ReadChild(TStream& stream, TComponent& parent, const std::string& className,
               const TClassRegistry& registry) {
    const std::string name = ReadString(stream);
    // A child that the parent made itself is read into, not created a second time.
    TComponent* existing = parent.FindComponent(name);
    // An unnamed child never matches, because FindComponent returns null for an empty name. A
    // child with the right name but another class is left alone and a new one is created beside
    // it.
    if (existing != nullptr && existing->ClassName() == className) {
        ReadBody(stream, *existing, registry);
        return;
    }
    // Until release, both the pointer and the parent's list refer to the child. If ReadBody
    // throws, the pointer deletes it and its destructor takes it out of the parent's list, so no
    // half-read child remains.
    std::unique_ptr<TComponent> child = registry.Create(className, &parent);
    child->SetName(name);
    ReadBody(stream, *child, registry);
    (void)child.release(); // whole: from now on its owner frees it
}

// Reads the properties and children of instance, whose name has been read.
void ReadBody(TStream& stream, TComponent& instance, const TClassRegistry& registry) {
    // Each nested body counts one level: the root is level 1, and a body at level 33 raises before
    // anything of it is read. This bounds the recursion whatever the data says.
    DepthGuard depth;
    const TPropertyTable& properties = instance.Properties();
    BinaryPropertyReader binaries;
    bool defined = false;
    for (;;) {
        const std::string name = ReadString(stream);
        if (name.empty())
            break;
        const std::uint8_t tag = ReadU8(stream);
        // Binary properties are handled apart because their content goes to a procedure of the
        // component instead of becoming a TPropertyValue.
        if (tag == TagBinary) {
            ReadBinaryProperty(stream, instance, name, binaries, defined);
            continue;
        }
        TPropertyValue value = ReadValue(stream, tag);
        const TPropertyInfo* info = properties.Find(name);
        if (info == nullptr)
            throw StreamError(WithArgument(msg::PropertyNotFound, name));
        // Setters run in stream order and before the children in the stream are read, so a setter
        // cannot count on those children being there.
        info->set(instance, ConvertTo(*info, std::move(value)));
    }
    for (;;) {
        const std::string className = ReadString(stream);
        if (className.empty())
            break;
        ReadChild(stream, instance, className, registry);
    }
}

} // namespace

void WriteComponent(TStream& stream, TComponent& component) {
    stream.WriteBuffer(Signature, sizeof Signature);
    WriteBody(stream, component);
}

std::vector<std::uint8_t> WriteComponentToBytes(TComponent& component) {
    TMemoryStream stream;
    WriteComponent(stream, component);
    return stream.Bytes();
}

std::unique_ptr<TComponent> ReadComponent(TStream& stream, const TClassRegistry* registry) {
    ReadScope scope(registry);
    ReadSignature(stream);
    // The class name must be consumed before the component name, in the order WriteBody wrote
    // them. The root has no owner, so the returned pointer alone holds it, and a failure further
    // on frees it with the children read so far.
    std::unique_ptr<TComponent> component = scope.Registry().Create(ReadString(stream), nullptr);
    component->SetName(ReadString(stream));
    ReadBody(stream, *component, scope.Registry());
    return component;
}

void ReadComponentInto(TStream& stream, TComponent& instance, const TClassRegistry* registry) {
    ReadScope scope(registry);
    ReadSignature(stream);
    // The class is checked before the instance is touched. Later failures are not rolled back: the
    // name and the properties already set stay in the instance.
    if (ReadString(stream) != instance.ClassName())
        throw StreamError(msg::InvalidStreamFormat);
    instance.SetName(ReadString(stream));
    ReadBody(stream, instance, scope.Registry());
}

std::vector<std::unique_ptr<TComponent>> ReadComponentsFromBytes(const std::uint8_t* data,
                                                                 std::size_t size,
                                                                 const TClassRegistry* registry) {
    TByteReadStream stream(data, size);
    std::vector<std::unique_ptr<TComponent>> components;
    // Records simply follow one another, each with its own signature. An error in one discards the
    // components already read, since the vector that owns them is destroyed with the exception;
    // empty data gives an empty vector.
    while (stream.Remaining() > 0)
        components.push_back(ReadComponent(stream, registry));
    return components;
}

} // namespace zr

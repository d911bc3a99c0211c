// Loading a data packet of 100 000 task-like records into a table, and writing one, each
// against what pugixml alone takes for the same bytes. Then a crafted packet (8 000 columns,
// 5 rows naming them in reverse order) against a plain task-like packet of the same size, and a
// sparse packet (8 000 columns, 20 000 rows of one value each) against pugixml's parse of it,
// time and heap.
#include "data/packet/ClientDataSet.h"
#include "data/packet/DataPacket.h"
#include "platform/DateTime.h"
#include "platform/Files.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kRecords = 100'000;

zr::TFieldDef Def(const char* name, zr::FieldType type, int size = 0, bool required = false) {
    zr::TFieldDef def;
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    return def;
}

// The fields of the task table and records that look like tasks.
zr::DataPacket TaskPacket() {
    using zr::FieldType;
    zr::DataPacket packet;
    packet.fields = {Def("nom", FieldType::String, 100, true),
                     Def("actif", FieldType::Boolean),
                     Def("H1", FieldType::Time),
                     Def("H2", FieldType::Time),
                     Def("H3", FieldType::Time),
                     Def("ExecOnStart", FieldType::Boolean),
                     Def("tache", FieldType::String, 500, true),
                     Def("lundi", FieldType::Int32),
                     Def("mardi", FieldType::Int32),
                     Def("mercredi", FieldType::Int32),
                     Def("jeudi", FieldType::Int32),
                     Def("vendredi", FieldType::Int32),
                     Def("samedi", FieldType::Int32),
                     Def("dimanche", FieldType::Int32),
                     Def("selectDays", FieldType::Int32)};
    packet.rows.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        std::vector<zr::Variant> row;
        row.reserve(packet.fields.size());
        row.emplace_back("Sauvegarde n°" + std::to_string(i));
        row.emplace_back(i % 3 != 0);
        row.push_back(zr::Variant::FromDateTime(zr::EncodeTime(i % 24, i % 60, 0)));
        row.push_back(i % 2 == 0 ? zr::Variant::FromDateTime(zr::EncodeTime(12, 30, 0))
                                 : zr::Variant());
        row.emplace_back();
        row.emplace_back(i % 5 == 0);
        row.emplace_back("\"C:\\Program Files\\Outils\\backup.exe\" /src \"D:\\Données\\" +
                         std::to_string(i) + "\" /quiet & echo <fin>");
        for (int day = 0; day < 7; ++day) {
            row.emplace_back((i + day) % 2);
        }
        row.emplace_back(i % 2);
        packet.rows.push_back(std::move(row));
    }
    return packet;
}

struct Data {
    std::string xml;
    std::string file;
    Data() {
        xml = zr::WriteDataPacket(TaskPacket());
        file = (std::filesystem::temp_directory_path() /
                ("zr_datapacket_bench_" + std::to_string(::getpid()) + ".xml"))
                   .string();
        zr::WriteFileAtomically(file, xml);
    }
    ~Data() { std::filesystem::remove(file); }
};

const Data& TheData() {
    static const Data data;
    return data;
}

// 8 000 integer columns and 5 rows whose attributes name them in reverse order, every third
// in capitals: each attribute is far from where the previous one leaves off.
std::string CraftedXml() {
    constexpr int kColumns = 8'000;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  "
                      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    for (int i = 0; i < kColumns; ++i) {
        xml += "<FIELD attrname=\"colonne" + std::to_string(i) + "\" fieldtype=\"i4\"/>";
    }
    xml += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    for (int row = 0; row < 5; ++row) {
        xml += "<ROW";
        for (int i = kColumns - 1; i >= 0; --i) {
            xml += (i % 3 == 0 ? " COLONNE" : " colonne") + std::to_string(i) + "=\"" +
                   std::to_string(i * 7 + row) + "\"";
        }
        xml += "/>";
    }
    return xml + "</ROWDATA></DATAPACKET>";
}

// The crafted file and a plain task-like file of about the same size.
struct CraftedData {
    std::string crafted;
    std::string plain;
    std::size_t bytes = 0;
    CraftedData() {
        const std::string xml = CraftedXml();
        bytes = xml.size();
        crafted = Scratch("crafted", xml);
        const Data& big = TheData();
        const std::size_t rows = bytes * kRecords / big.xml.size();
        zr::DataPacket packet = TaskPacket();
        packet.rows.resize(rows);
        plain = Scratch("plain", zr::WriteDataPacket(packet));
    }
    ~CraftedData() {
        std::filesystem::remove(crafted);
        std::filesystem::remove(plain);
    }
    static std::string Scratch(const std::string& name, const std::string& xml) {
        const std::string file =
            (std::filesystem::temp_directory_path() /
             ("zr_datapacket_bench_" + name + "_" + std::to_string(::getpid()) + ".xml"))
                .string();
        zr::WriteFileAtomically(file, xml);
        return file;
    }
};

const CraftedData& TheCraftedData() {
    static const CraftedData data;
    return data;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(TheData().xml.size()));
}

void BM_LoadFromFile(benchmark::State& state) {
    const Data& data = TheData();
    for (auto _ : state) {
        zr::TClientDataSet table;
        table.LoadFromFile(data.file);
        benchmark::DoNotOptimize(table.RecordCount());
    }
    SetBytes(state);
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);

// The same load with the table dropped outside the timing: the difference from BM_LoadFromFile
// is what freeing 100 000 records costs.
void BM_LoadFromFileKept(benchmark::State& state) {
    const Data& data = TheData();
    for (auto _ : state) {
        auto table = std::make_unique<zr::TClientDataSet>();
        table->LoadFromFile(data.file);
        benchmark::DoNotOptimize(table->RecordCount());
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    SetBytes(state);
}
BENCHMARK(BM_LoadFromFileKept)->Unit(benchmark::kMillisecond);

// What the load costs before the table: reading the file, the UTF-8 check and the parse into
// a data packet, which is then dropped outside the timing.
void BM_LoadDataPacketFile(benchmark::State& state) {
    const Data& data = TheData();
    for (auto _ : state) {
        auto packet = std::make_unique<zr::DataPacket>(zr::LoadDataPacketFile(data.file));
        benchmark::DoNotOptimize(packet->rows.size());
        state.PauseTiming();
        packet.reset();
        state.ResumeTiming();
    }
    SetBytes(state);
}
BENCHMARK(BM_LoadDataPacketFile)->Unit(benchmark::kMillisecond);

void LoadFile(benchmark::State& state, const std::string& file) {
    for (auto _ : state) {
        zr::TClientDataSet table;
        table.LoadFromFile(file);
        benchmark::DoNotOptimize(table.RecordCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(TheCraftedData().bytes));
}

void BM_LoadCrafted(benchmark::State& state) {
    LoadFile(state, TheCraftedData().crafted);
}
BENCHMARK(BM_LoadCrafted)->Unit(benchmark::kMillisecond);

void BM_LoadPlainSameSize(benchmark::State& state) {
    LoadFile(state, TheCraftedData().plain);
}
BENCHMARK(BM_LoadPlainSameSize)->Unit(benchmark::kMillisecond);

// 8 000 integer fields and 20 000 rows naming one each, in turn (about 0.7 MB): a file that
// costs a table of one value per field 2.5 GB.
struct SparseData {
    std::string xml;
    std::string file;
    SparseData() {
        constexpr int kFields = 8'000;
        constexpr int kRows = 20'000;
        xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  "
              "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
        for (int i = 0; i < kFields; ++i) {
            xml += "<FIELD attrname=\"f" + std::to_string(i) + "\" fieldtype=\"i4\"/>";
        }
        xml += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
        for (int r = 0; r < kRows; ++r) {
            xml += "<ROW f" + std::to_string(r % kFields) + "=\"" + std::to_string(r) + "\"/>";
        }
        xml += "</ROWDATA></DATAPACKET>";
        file = CraftedData::Scratch("sparse", xml);
    }
    ~SparseData() { std::filesystem::remove(file); }
};

const SparseData& TheSparseData() {
    static const SparseData data;
    return data;
}

// The heap in use, in MB, less what it was at `before`.
double HeapMegabytes(std::size_t before) {
    return static_cast<double>(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
}

// The table is kept until the next load; the heap it and the load left in use is reported.
void BM_LoadSparse(benchmark::State& state) {
    const SparseData& data = TheSparseData();
    double heap = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        auto table = std::make_unique<zr::TClientDataSet>();
        table->LoadFromFile(data.file);
        benchmark::DoNotOptimize(table->RecordCount());
        state.PauseTiming();
        heap = HeapMegabytes(before);
        table.reset();
        state.ResumeTiming();
    }
    state.counters["heap_MB"] = heap;
}
BENCHMARK(BM_LoadSparse)->Unit(benchmark::kMillisecond);

void BM_PugixmlParseSparse(benchmark::State& state) {
    const SparseData& data = TheSparseData();
    double heap = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        auto document = std::make_unique<pugi::xml_document>();
        benchmark::DoNotOptimize(document->load_buffer(data.xml.data(), data.xml.size()));
        state.PauseTiming();
        heap = HeapMegabytes(before);
        document.reset();
        state.ResumeTiming();
    }
    state.counters["heap_MB"] = heap;
}
BENCHMARK(BM_PugixmlParseSparse)->Unit(benchmark::kMillisecond);

void BM_PugixmlParse(benchmark::State& state) {
    const Data& data = TheData();
    for (auto _ : state) {
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_buffer(data.xml.data(), data.xml.size()));
    }
    SetBytes(state);
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

// Gives the benchmark the rows SaveToFile writes.
struct Table : zr::TClientDataSet {
    using zr::TDataSet::Records;
};

void BM_WriteDataPacket(benchmark::State& state) {
    Table table;
    table.LoadFromFile(TheData().file);
    for (auto _ : state) {
        // What SaveToFile serialises, without the disk.
        benchmark::DoNotOptimize(zr::WriteDataPacket(table.FieldDefs(), table.Records()));
    }
    SetBytes(state);
}
BENCHMARK(BM_WriteDataPacket)->Unit(benchmark::kMillisecond);

struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
};

void BM_PugixmlSave(benchmark::State& state) {
    pugi::xml_document document;
    document.load_buffer(TheData().xml.data(), TheData().xml.size());
    for (auto _ : state) {
        StringWriter writer;
        document.save(writer, "", pugi::format_raw);
        benchmark::DoNotOptimize(writer.text.size());
    }
    SetBytes(state);
}
BENCHMARK(BM_PugixmlSave)->Unit(benchmark::kMillisecond);

} // namespace

// Freed memory stays with the process between iterations (for every benchmark alike), so the
// figures compare the work done rather than the cost of the kernel handing out fresh pages,
// which on a virtual machine can be larger than the parse itself. ZR_BENCH_COLD=1 keeps the
// allocator's defaults.
int main(int argc, char** argv) {
    if (std::getenv("ZR_BENCH_COLD") == nullptr) {
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

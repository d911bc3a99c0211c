// The client dataset over a SQLite table of 100 000 rows: 10 000 insertions, updates and
// deletions written with ApplyUpdates, and opening the table, each against a plain loop of
// prepared statements doing the same in one transaction (and, for the opening, holding the
// same values). One iteration each: the set-up of each (a fresh copy of the table) costs more
// than the part timed.
#include "support/TempDir.h"

#include "data/provider/KVRClientDataSet.h"
#include "data/sqlite/SqliteDatabase.h"
#include "data/sqlite/SqliteProvider.h"
#include "data/sqlite/SqliteQuery.h"
#include "data/sqlite/SqliteStatement.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 100'000;
constexpr int kChanges = 10'000;

// A database file holding table T of kRows rows, made once and copied for each run.
const std::string& Template() {
    static const zr::test::TempDir dir;
    static const std::string file = [] {
        const std::string name = dir.File("template.db");
        zr::TSqliteDatabase db(name);
        db.ExecuteSql("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT, QTY INTEGER);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(kRows) +
                      ") INSERT INTO T SELECT i, 'tâche ' || i, i % 7 FROM n");
        return name;
    }();
    return file;
}

// A fresh copy of the table, opened by a client dataset over a provider.
struct Client {
    zr::test::TempDir dir;
    std::unique_ptr<zr::TSqliteDatabase> db;
    std::unique_ptr<zr::TSqliteQuery> query;
    std::unique_ptr<zr::TSqliteProvider> provider;
    zr::TKVRClientDataSet cds;

    explicit Client(bool open) {
        const std::string file = dir.File("base.db");
        std::filesystem::copy_file(Template(), file);
        db = std::make_unique<zr::TSqliteDatabase>(file);
        query = std::make_unique<zr::TSqliteQuery>(*db);
        provider = std::make_unique<zr::TSqliteProvider>(*query);
        provider->UpdateMode = zr::TUpdateMode::upWhereKeyOnly;
        cds.LocalProvider = provider.get();
        cds.CommandText = "select * from T";
        if (open) {
            cds.Open();
            cds.FieldByName("ID").ProviderFlags |= zr::pfInKey;
        }
    }
};

enum class Kind { Insert, Update, Delete };

void ClientChanges(benchmark::State& state, Kind kind) {
    std::unique_ptr<Client> client; // dropped with the timing paused
    for (auto _ : state) {
        state.PauseTiming();
        client.reset();
        client = std::make_unique<Client>(true);
        zr::TKVRClientDataSet& cds = client->cds;
        state.ResumeTiming();
        cds.First();
        for (int i = 0; i < kChanges; ++i) {
            switch (kind) {
            case Kind::Insert:
                cds.Insert(); // near the front, after the current record
                cds.FieldByName("NAME").SetAsString("nouvelle " + std::to_string(i));
                cds.FieldByName("QTY").SetAsInteger(i);
                cds.Post();
                break;
            case Kind::Update:
                cds.Edit();
                cds.FieldByName("QTY").SetAsInteger(i + 100);
                cds.Post();
                cds.Next();
                break;
            case Kind::Delete:
                cds.Delete(); // from the front
                break;
            }
        }
        if (cds.ApplyUpdates(0) != 0) {
            state.SkipWithError("refused changes");
        }
    }
}

void PlainChanges(benchmark::State& state, Kind kind) {
    std::unique_ptr<Client> client;
    for (auto _ : state) {
        state.PauseTiming();
        client.reset();
        client = std::make_unique<Client>(false);
        zr::TSqliteDatabase& db = *client->db;
        state.ResumeTiming();
        db.ExecuteSql("BEGIN");
        const char* sql = kind == Kind::Insert   ? "INSERT INTO T (NAME, QTY) VALUES (?, ?)"
                          : kind == Kind::Update ? "UPDATE T SET QTY = ? WHERE ID = ?"
                                                 : "DELETE FROM T WHERE ID = ?";
        zr::TSqliteStatement statement(db, sql);
        for (int i = 0; i < kChanges; ++i) {
            switch (kind) {
            case Kind::Insert:
                statement.Bind({zr::Variant("nouvelle " + std::to_string(i)), zr::Variant(i)});
                break;
            case Kind::Update:
                statement.Bind({zr::Variant(i + 100), zr::Variant(i + 1)});
                break;
            case Kind::Delete:
                statement.Bind({zr::Variant(i + 1)});
                break;
            }
            while (statement.Step()) {
            }
            statement.Reset();
        }
        db.ExecuteSql("COMMIT");
    }
}

void BM_ClientInserts(benchmark::State& state) {
    ClientChanges(state, Kind::Insert);
}
void BM_PlainInserts(benchmark::State& state) {
    PlainChanges(state, Kind::Insert);
}
void BM_ClientUpdates(benchmark::State& state) {
    ClientChanges(state, Kind::Update);
}
void BM_PlainUpdates(benchmark::State& state) {
    PlainChanges(state, Kind::Update);
}
void BM_ClientDeletes(benchmark::State& state) {
    ClientChanges(state, Kind::Delete);
}
void BM_PlainDeletes(benchmark::State& state) {
    PlainChanges(state, Kind::Delete);
}
BENCHMARK(BM_ClientInserts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainInserts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClientUpdates)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainUpdates)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClientDeletes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainDeletes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The heap in use, blocks of their own (large arrays) included.
std::size_t HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double HeapMegabytes(std::size_t before) {
    return static_cast<double>(HeapBytes() - before) / (1024.0 * 1024.0);
}

// Opening the 100 000 rows; the heap the open dataset holds is reported as heap_MB.
void BM_ClientOpen(benchmark::State& state) {
    Client client(false);
    double heap = 0;
    for (auto _ : state) {
        const std::size_t before = HeapBytes();
        client.cds.Open();
        state.PauseTiming();
        heap = HeapMegabytes(before);
        client.cds.Close();
        state.ResumeTiming();
    }
    state.counters["heap_MB"] = heap;
}
BENCHMARK(BM_ClientOpen)->Unit(benchmark::kMillisecond);

// A prepared statement stepping over the same rows, each kept as its values.
void BM_PlainOpen(benchmark::State& state) {
    Client client(false);
    double heap = 0;
    for (auto _ : state) {
        const std::size_t before = HeapBytes();
        std::vector<std::vector<zr::Variant>> rows;
        zr::TSqliteStatement statement(*client.db, "select * from T");
        while (statement.Step()) {
            rows.push_back(
                {statement.ColumnValue(0), statement.ColumnValue(1), statement.ColumnValue(2)});
        }
        state.PauseTiming();
        heap = HeapMegabytes(before);
        rows = {};
        state.ResumeTiming();
    }
    state.counters["heap_MB"] = heap;
}
BENCHMARK(BM_PlainOpen)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

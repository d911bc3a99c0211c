# The provider side of the client dataset extension, over SQLite: connections, transactions,
# queries, the provider that writes change logs back, and the dialog hooks.
target_sources(zr_data PRIVATE
    DialogHooks.cpp
    ReconcileDataSet.cpp
    SqliteDatabase.cpp
    SqliteProvider.cpp
    SqliteQuery.cpp
    SqliteStatement.cpp
    SqliteTransaction.cpp)

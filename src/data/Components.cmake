# Components: ownership, free notification, published properties, the class registry,
# binary component streams and the component lists.
target_sources(zr_data PRIVATE
    Component.cpp PropertyTable.cpp ClassRegistry.cpp Stream.cpp MemoryStream.cpp
    ByteReadStream.cpp ComponentStream.cpp ComponentList.cpp QZListComponents.cpp)

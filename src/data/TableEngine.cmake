# The table engine: variants, fields, datasets, the client dataset, XML data packets and the
# record copy helpers.
target_sources(zr_data PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DataError.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Variant.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Field.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DataSet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClientDataSet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DataPacket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DataSetUtils.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KVRClientDataSet.cpp)

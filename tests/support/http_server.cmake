# The loopback HTTP server (http_server.cpp) as a library of its own, for the
# tests and for the benchmarks, which the release preset builds without the
# tests. Included by both; defined once.
include_guard(GLOBAL)

# Standalone Asio, header-only: the server's sockets on both systems.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(tarvolen_asio INTERFACE)
target_include_directories(tarvolen_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(tarvolen_asio INTERFACE ASIO_STANDALONE)
target_link_libraries(tarvolen_asio INTERFACE Threads::Threads)
if(WIN32)
  # Windows 10's socket API; and <windows.h> without the old winsock.h (which
  # clashes with Asio's winsock2.h, whatever the include order) or the min
  # and max macros.
  target_compile_definitions(tarvolen_asio INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(tarvolen_asio INTERFACE ws2_32 mswsock)
endif()

add_library(tarvolen_http_server STATIC ${CMAKE_CURRENT_LIST_DIR}/http_server.cpp)
target_include_directories(tarvolen_http_server PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarvolen_http_server PRIVATE tarvolen_asio)

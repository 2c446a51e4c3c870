# Third-party libraries that need more than their name. The others (json-c, ssl, crypto, crypt, m, benchmark) are
# given to LINK as they are.

foreach(library IN ITEMS nl nl-genl nl-route)
    add_library(lib${library} INTERFACE)
    target_include_directories(lib${library} SYSTEM INTERFACE /usr/include/libnl3)
    target_link_libraries(lib${library} INTERFACE ${library}-3 nl-3)
endforeach()

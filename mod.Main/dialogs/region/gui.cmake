# The online dialogs find their libraries at run time; the headers of their interfaces come
# from the libraries' folders. The libraries are built with the program so that they sit
# beside it in bin/.
target_include_directories(DwGui PUBLIC ${CMAKE_SOURCE_DIR}/libs/UpdateCheck/include
  ${CMAKE_SOURCE_DIR}/libs/VkDownload/include)
add_dependencies(DwGui UpdateCheck VkDownload StatWrap)
target_link_libraries(DwGui PUBLIC ${CMAKE_DL_LIBS})

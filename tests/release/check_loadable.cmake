# Checks that the DLL as shipped loads and runs on the hosts' Windows, 2000 and XP included:
#   1. imports: only KERNEL32.dll and msvcrt.dll, by name, each function on the kept list of
#      what Windows 2000 has (FUNCTIONS); no delayed imports; a subsystem version the system
#      accepts;
#   2. no thread-local data: a DLL that LoadLibrary brings in on XP gets no slot for it, so code
#      reading it reads another module's data. The .tls section holds only the runtime's two
#      markers, no variable lies in it, there is no emulated one (__emutls_v.*), and no code
#      reads the thread's TLS array (%fs:0x2c);
#   3. x87 floating point only: no SSE or MMX instruction in the code;
#   4. no static constructors: the constructor and destructor lists and the runtime's
#      initializer tables hold the runtime's own entries only.
# The symbols come from the debug file (the DLL itself is stripped), the bytes from the DLL.
# Every breach is named; with EXPECTED (regular expressions separated by "|"), the check's own
# test: it passes only when the DLL breaks the rules and every one of them is named.
# cmake -DOBJDUMP=<i686-w64-mingw32-objdump> -DDLL=<QVKFiles.dll> -DDEBUG_FILE=<QVKFiles.debug>
#       -DFUNCTIONS=<windows2000_functions.txt> [-DEXPECTED=<re|re|...>] -P check_loadable.cmake

cmake_minimum_required(VERSION 3.25)

# What the compiler's runtime brings into every DLL, and nothing of ours.
set(runtime_tls_bytes 8)                         # _tls_start and _tls_end
set(runtime_tls_symbols __tls_start __tls_end ___tls_start__ ___tls_end__)
set(runtime_constructors _register_frame_ctor)   # libgcc: registers the unwind tables
set(runtime_destructors)
set(runtime_c_initializers _pre_c_init)          # the CRT's own start-up
set(runtime_cxx_initializers)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/pe_checks.cmake)

# The text's lines as a list (semicolons in it escaped first).
function(lines_of out text)
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run(headers ${OBJDUMP} -h ${DEBUG_FILE})
run(private ${OBJDUMP} -p ${DLL})
run(symbols ${OBJDUMP} -t ${DEBUG_FILE})

# Sections: index (as the symbol table numbers them, from 1), name, address, size.
lines_of(header_lines "${headers}")
foreach(line IN LISTS header_lines)
  if(line MATCHES "^ +([0-9]+) ([^ ]+) +([0-9a-f]+) +([0-9a-f]+) ")
    math(EXPR number "${CMAKE_MATCH_1} + 1")
    set(section_${number} "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_2}")
    set(address_${name} "0x${CMAKE_MATCH_4}")
    set(size_${name} "0x${CMAKE_MATCH_3}")
  endif()
endforeach()

# Symbols: value_<name> (an absolute address), and function_<address> naming the function there.
lines_of(symbol_lines "${symbols}")
foreach(line IN LISTS symbol_lines)
  if(line MATCHES "^\\[ *[0-9]+\\]\\(sec +([0-9]+)\\)\\(fl [^)]*\\)\\(ty +([0-9a-f]+)\\)\\(scl +[0-9]+\\) \\(nx [0-9]+\\) 0x([0-9a-f]+) (.+)$")
    set(section "${section_${CMAKE_MATCH_1}}")
    if(NOT section)
      continue()
    endif()
    math(EXPR at "${address_${section}} + 0x${CMAKE_MATCH_3}" OUTPUT_FORMAT HEXADECIMAL)
    set(name "${CMAKE_MATCH_4}")
    set(value_${name} ${at})
    list(APPEND in_${section} "${name}")
    if(CMAKE_MATCH_2 STREQUAL "20")
      set(function_${at} "${name}")
      math(EXPR at_decimal "${at}")
      list(APPEND function_addresses ${at_decimal})
    endif()
  endif()
endforeach()

# The 32-bit words of the DLL from `address` on, at most `count` of them.
function(read_words out address count)
  math(EXPR stop "${address} + 4 * ${count}" OUTPUT_FORMAT HEXADECIMAL)
  run(dump ${OBJDUMP} -s --start-address=${address} --stop-address=${stop} ${DLL})
  string(REGEX MATCHALL "\n [0-9a-f]+ [^\n]*" rows "${dump}")
  set(words)
  foreach(row IN LISTS rows)
    string(SUBSTRING "${row}" 0 46 row)  # address and up to four words, not the characters
    string(REGEX MATCHALL " [0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]" groups "${row}")
    list(REMOVE_AT groups 0)  # the row's address
    foreach(g IN LISTS groups)
      string(REGEX REPLACE " (..)(..)(..)(..)" "0x\\4\\3\\2\\1" word "${g}")
      math(EXPR word "${word}" OUTPUT_FORMAT HEXADECIMAL)
      list(APPEND words ${word})
    endforeach()
  endforeach()
  set(${out} ${words} PARENT_SCOPE)
endfunction()

# The function a code address lies in, for messages.
function(function_at out address)
  math(EXPR address "${address}")
  set(best "")
  set(best_at 0)
  foreach(at IN LISTS function_addresses)
    if(at LESS_EQUAL address AND at GREATER best_at)
      set(best_at ${at})
    endif()
  endforeach()
  if(best_at GREATER 0)
    math(EXPR best_at "${best_at}" OUTPUT_FORMAT HEXADECIMAL)
    set(best "${function_${best_at}}")
  endif()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# ---- 1. Imports ------------------------------------------------------------------------------
file(STRINGS ${FUNCTIONS} kept REGEX "^[^#]")
foreach(row IN LISTS kept)
  string(REGEX REPLACE " +" ";" row "${row}")
  list(GET row 0 dll)
  list(GET row 1 function)
  string(TOLOWER "${dll}" dll)
  set(kept_${dll}_${function} ON)
endforeach()

imports_of("${private}" imports)
set(imported 0)
foreach(item IN LISTS imports)
  string(REGEX REPLACE ":.*" "" dll "${item}")
  string(REGEX REPLACE "^[^:]*:" "" function "${item}")
  string(TOLOWER "${dll}" dll_key)
  if(NOT dll_key STREQUAL "kernel32.dll" AND NOT dll_key STREQUAL "msvcrt.dll")
    problem("imports from ${dll}: only KERNEL32.dll and msvcrt.dll are on every host's Windows")
  elseif(function MATCHES "^#")
    problem("imports from ${dll} by ordinal (${function}): the ordinals differ between Windows versions")
  else()
    math(EXPR imported "${imported} + 1")
    if(NOT kept_${dll_key}_${function})
      problem("imports ${dll} ${function}, which is not on the list of functions Windows 2000 has (${FUNCTIONS})")
    endif()
  endif()
endforeach()
if(imported EQUAL 0)
  problem("no imported function found in the import tables")
endif()
if(private MATCHES "\nEntry d ([0-9a-f]+) ([0-9a-f]+) Delay Import Directory" AND
   NOT CMAKE_MATCH_2 STREQUAL "00000000")
  problem("the DLL has delayed imports")
endif()
foreach(field Subsystem OSystem)
  if(private MATCHES "\nMajor${field}Version\t+([0-9]+)\nMinor${field}Version\t+([0-9]+)")
    if(CMAKE_MATCH_1 GREATER 5 OR (CMAKE_MATCH_1 EQUAL 5 AND CMAKE_MATCH_2 GREATER 0))
      problem("the header asks for Windows ${CMAKE_MATCH_1}.${CMAKE_MATCH_2} (${field}): Windows 2000 is 5.0")
    endif()
  else()
    problem("no ${field} version in the header")
  endif()
endforeach()

# ---- 2. Thread-local data --------------------------------------------------------------------
if(DEFINED size_.tls)
  math(EXPR tls_bytes "${size_.tls}")
  if(tls_bytes GREATER runtime_tls_bytes)
    problem(".tls holds ${tls_bytes} bytes where the runtime's markers take ${runtime_tls_bytes}: a thread_local or __declspec(thread) variable")
  endif()
  foreach(name IN LISTS in_.tls)
    if(NOT name IN_LIST runtime_tls_symbols AND NOT name MATCHES "^\\.tls")
      problem("thread-local variable ${name} in .tls")
    endif()
  endforeach()
endif()
string(REGEX MATCHALL "___emutls_v\\.[^\n]+" emulated "${symbols}")
foreach(name IN LISTS emulated)
  string(REPLACE "___emutls_v." "" name "${name}")
  problem("thread-local variable ${name} (emulated TLS)")
endforeach()

run(code ${OBJDUMP} -d --no-show-raw-insn -j .text ${DLL})
string(REGEX MATCHALL "\n *[0-9a-f]+:\t[^\n]*%fs:0x2c[^\n]*" reads "${code}")
foreach(line IN LISTS reads)
  string(REGEX MATCH "[0-9a-f]+" at "${line}")
  function_at(name 0x${at})
  string(STRIP "${line}" line)
  problem("code reads the thread's TLS array, in ${name}: ${line}")
endforeach()

# ---- 3. x87 floating point only --------------------------------------------------------------
string(REGEX MATCHALL "\n *[0-9a-f]+:\t[^\n]*(%xmm|%ymm|%mm[0-7]|mxcsr|emms)[^\n]*" sse "${code}")
list(LENGTH sse sse_count)
set(shown 0)
foreach(line IN LISTS sse)
  if(shown EQUAL 5)
    problem("... ${sse_count} SSE or MMX instructions in all")
    break()
  endif()
  string(REGEX MATCH "[0-9a-f]+" at "${line}")
  function_at(name 0x${at})
  string(STRIP "${line}" line)
  problem("SSE or MMX instruction in ${name}: ${line}")
  math(EXPR shown "${shown} + 1")
endforeach()

# ---- 4. Static constructors ------------------------------------------------------------------
foreach(kind IN ITEMS .ctors .dtors .init_array .fini_array)
  if(DEFINED size_${kind})
    problem("the DLL has a ${kind} section")
  endif()
endforeach()

# A list of code addresses from `first` up to its terminating 0 (`last`: up to that address).
function(check_list what first last allowed)
  if(NOT DEFINED value_${first})
    problem("no ${first} symbol in ${DEBUG_FILE}")
    set(problems "${problems}" PARENT_SCOPE)
    return()
  endif()
  set(start ${value_${first}})
  set(count 256)
  if(last)
    math(EXPR count "(${value_${last}} - ${start}) / 4")
  else()
    math(EXPR start "${start} + 4" OUTPUT_FORMAT HEXADECIMAL)  # past the -1 that heads the list
  endif()
  if(count GREATER 0)
    read_words(words ${start} ${count})
  else()
    set(words)
  endif()
  foreach(word IN LISTS words)
    if(word STREQUAL "0x0")
      if(NOT last)
        break()
      endif()
      continue()
    endif()
    set(name "${function_${word}}")
    if(NOT name)
      set(name "the code at ${word}")
    endif()
    if(NOT name IN_LIST allowed)
      problem("static constructor or destructor: ${name} in ${what}")
    endif()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

check_list("the constructor list" __CTOR_LIST__ "" "${runtime_constructors}")
check_list("the destructor list" __DTOR_LIST__ "" "${runtime_destructors}")
check_list("the C initializers" ___xi_a ___xi_z "${runtime_c_initializers}")
check_list("the C++ initializers" ___xc_a ___xc_z "${runtime_cxx_initializers}")

finish_problems(${DLL} " would not load or run on every host's Windows")
message(STATUS "loadable on Windows 2000 and later: ${imported} imports, all on the list; "
               "no thread-local data; x87 floating point only; no static constructors")

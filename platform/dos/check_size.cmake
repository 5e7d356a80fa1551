# Prints how TAVRIK.COM fills its 64 KB segment and fails when it does not fit.
# The far tables are in the file but move out of the segment at start-up.
# Run with -DELF=<linked file> -DNM=<nm> -DNAME=<shown name>.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} could not read ${ELF}")
endif()
foreach(name __far_tables_start __far_tables_end __bss_start __bss_end __heap_start __heap_end __isr_stack_bottom __isr_stack_top
             __stack_bottom __stack_top __segment_end)
    if(NOT symbols MATCHES "([0-9a-f]+) [A-Za-z] ${name}\n")
        message(FATAL_ERROR "${ELF} has no symbol ${name}")
    endif()
    math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()
math(EXPR near_bytes "${__far_tables_start} - 0x100")
math(EXPR far_bytes "${__far_tables_end} - ${__far_tables_start}")
math(EXPR bss_bytes "${__bss_end} - ${__bss_start}")
math(EXPR heap_bytes "${__heap_end} - ${__heap_start}")
math(EXPR isr_stack_bytes "${__isr_stack_top} - ${__isr_stack_bottom}")
math(EXPR stack_bytes "${__stack_top} - ${__stack_bottom}")
# The stack must end below FFF0h: a push may not wrap the 16-bit stack pointer.
set(limit 65520)
message(STATUS "${NAME}: ${near_bytes} bytes of code and data and ${far_bytes} of far tables (the file), "
               "${bss_bytes} of bss, "
               "${heap_bytes} of near heap, ${isr_stack_bytes} + ${stack_bytes} of stack: "
               "${__segment_end} of the ${limit} bytes its segment can hold")
if(__segment_end GREATER limit)
    message(FATAL_ERROR "${NAME} does not fit its 64 KB segment")
endif()

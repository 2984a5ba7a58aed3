# Copies Duktape's amalgamated source from SRC into OUT with a duk_config.h
# whose override block turns on the interrupt counter and the execution-time
# check, which asks the script host (kr_script_timeout_check) whether the
# running call has used up its budget.
file(COPY ${SRC}/duktape.c ${SRC}/duktape.h DESTINATION ${OUT})
# Newer than their sources, so the build does not copy them again.
file(TOUCH ${OUT}/duktape.c ${OUT}/duktape.h)
file(READ ${SRC}/duk_config.h config)
set(overrides "/* Kessrun: a running call can be stopped by the host. */
#define DUK_USE_INTERRUPT_COUNTER
#if defined(__cplusplus)
extern \"C\" int kr_script_timeout_check(void *udata);
#else
extern int kr_script_timeout_check(void *udata);
#endif
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) kr_script_timeout_check(udata)
")
string(FIND "${config}" "/* __OVERRIDE_DEFINES__ */" at)
if(at EQUAL -1)
  message(FATAL_ERROR "duk_config.h has no override block")
endif()
string(REPLACE "/* __OVERRIDE_DEFINES__ */" "${overrides}" config "${config}")
file(WRITE ${OUT}/duk_config.h "${config}")

# The tests' own locales, made from the C library's sources with localedef
# into one folder of the build tree (VANTREL_TEST_LOCALES_DIR, for LOCPATH),
# so that no suite depends on the locales a machine happens to have. Every
# suite that needs one depends on the target vantrel_test_locales.
#
#   vantrel_test_locale(ja_JP.SJIS ja_JP SHIFT_JIS LC_CTYPE)
#
# makes the locale NAME from the source SOURCE in the character set CHARSET;
# FILE is one of the files that localedef writes, which tells that it is made.
set(VANTREL_TEST_LOCALES_DIR ${PROJECT_BINARY_DIR}/locales)
add_custom_target(vantrel_test_locales ALL)

function(vantrel_test_locale name source charset file)
  set(made ${VANTREL_TEST_LOCALES_DIR}/${name}/${file})
  # localedef warns about, and may exit non-zero for, what it skips; the
  # locale counts as made if its file is there.
  add_custom_command(OUTPUT ${made}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTREL_TEST_LOCALES_DIR}
    COMMAND sh -c "localedef --no-warnings=ascii -c -i \"$1\" -f \"$2\" \"$0\" || test -f \"$0/$3\""
            ${VANTREL_TEST_LOCALES_DIR}/${name} ${source} ${charset} ${file}
    VERBATIM)
  add_custom_target(vantrel_test_locale_${name} DEPENDS ${made})
  add_dependencies(vantrel_test_locales vantrel_test_locale_${name})
endfunction()

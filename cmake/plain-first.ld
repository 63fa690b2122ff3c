/* Layout of the static release program (GNU ld, added to its default
   script): the code, constants and tables of everything but OpenSSL first,
   OpenSSL's after them. The kernel maps the pages around each one a
   program touches, so OpenSSL between our code and the C library's would
   be partly mapped in every run; this way a pass that speaks no TLS maps
   none of it. OpenSSL's processor probe runs at every start (from .init),
   so it goes with the rest. */
SECTIONS
{
  .text.plain :
  {
    *libcrypto.a:libcrypto-lib-cpuid.o(.text .text.*)
    *libcrypto.a:libcrypto-lib-x86_64cpuid.o(.text .text.*)
    EXCLUDE_FILE(*libssl.a:* *libcrypto.a:*) *(.text.unlikely .text.*_unlikely .text.unlikely.*)
    EXCLUDE_FILE(*libssl.a:* *libcrypto.a:*) *(.text.startup .text.startup.*)
    EXCLUDE_FILE(*libssl.a:* *libcrypto.a:*) *(.text.hot .text.hot.*)
    EXCLUDE_FILE(*libssl.a:* *libcrypto.a:*) *(.text .stub .text.*)
  }
}
INSERT BEFORE .text;

SECTIONS
{
  .rodata.plain :
  {
    EXCLUDE_FILE(*libssl.a:* *libcrypto.a:*) *(.rodata .rodata.*)
  }
}
INSERT BEFORE .rodata;

SECTIONS
{
  .data.rel.ro.plain :
  {
    EXCLUDE_FILE(*libssl.a:* *libcrypto.a:*) *(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
  }
}
INSERT BEFORE .data.rel.ro;

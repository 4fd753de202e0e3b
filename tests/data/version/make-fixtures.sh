#!/bin/sh
# Makes the version fixtures of this folder with the mingw-w64 cross binutils
# (resource compiler and linker, Debian packages binutils-mingw-w64-x86-64 and
# binutils-mingw-w64-i686), the host binutils and python3. The build never runs
# this: the tests read the checked-in copies. Run it from anywhere:
#   sh tests/data/version/make-fixtures.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf '.text\n.globl start\nstart:\n  mov $1, %%eax\n  ret\n' > entry.s
printf '.text\n.globl _start\n_start:\n  ret\n' > elfentry.s

# rc NAME: writes NAME.rc from standard input.
rc() { cat > "$1.rc"; }

rc media_reader <<'RC'
1 VERSIONINFO
FILEVERSION 5,2,0,7
PRODUCTVERSION 5,2,0,0
FILEFLAGSMASK 0x3f
FILEFLAGS 0
FILEOS 0x40004
FILETYPE 2
FILESUBTYPE 0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904E4"
    BEGIN
      VALUE "FileDescription", "Media Reader"
      VALUE "FileVersion", "5.2.0.7"
      VALUE "InternalName", "MediaReader"
      VALUE "ProductName", "Media Tools"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1252
  END
END
RC

# VarFileInfo first, two language tables (the wanted one second and in lower
# case), and other resource types ahead of the version in the directory.
rc media_reader_variants <<'RC'
STRINGTABLE
BEGIN
  1 "first string"
END
7 RCDATA
BEGIN
  "raw bytes\0"
END
1 VERSIONINFO
FILEVERSION 5,2,0,7
PRODUCTVERSION 5,2,0,0
FILEOS 0x40004
FILETYPE 1
BEGIN
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x407, 1200, 0x409, 1252
  END
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040704B0"
    BEGIN
      VALUE "FileDescription", "Medienleser"
      VALUE "InternalName", "Medienleser"
    END
    BLOCK "040904e4"
    BEGIN
      VALUE "Comments", ""
      VALUE "FileDescription", "Media Reader"
      VALUE "InternalName", "MediaReader"
    END
  END
END
RC

rc other_language <<'RC'
1 VERSIONINFO
FILEVERSION 5,2,0,7
PRODUCTVERSION 5,2,0,7
FILETYPE 2
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040704B0"
    BEGIN
      VALUE "FileDescription", "Medienleser"
      VALUE "InternalName", "Medienleser"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x407, 1200
  END
END
RC

rc no_version <<'RC'
STRINGTABLE
BEGIN
  1 "no version here"
END
3 RCDATA
BEGIN
  "data\0"
END
RC

rc big_version <<'RC'
1 VERSIONINFO
FILEVERSION 40000,0,0,0
PRODUCTVERSION 40000,0,0,0
FILETYPE 2
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904E4"
    BEGIN
      VALUE "FileDescription", "100% %s%n Reader"
      VALUE "InternalName", "Percent"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1252
  END
END
RC

rc max_version <<'RC'
1 VERSIONINFO
FILEVERSION 65535,65535,65535,65535
PRODUCTVERSION 1,0,0,0
FILETYPE 1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904E4"
    BEGIN
      VALUE "FileDescription", ""
      VALUE "InternalName", "MaxVersion"
    END
  END
END
RC

# pe ARCH KIND NAME [RC]: links NAME (a DLL or an EXE) for ARCH with RC's
# resources, reproducibly (no time stamp, no symbols).
pe() {
  arch=$1 kind=$2 name=$3 script=${4:-}
  "$arch-w64-mingw32-as" entry.s -o "entry-$arch.o"
  objects="entry-$arch.o"
  if [ -n "$script" ]; then
    "$arch-w64-mingw32-windres" --preprocessor=cpp -i "$script.rc" -o "$script-$arch.o"
    objects="$objects $script-$arch.o"
  fi
  dll=
  [ "$kind" = dll ] && dll=--dll
  # shellcheck disable=SC2086
  "$arch-w64-mingw32-ld" $dll --no-insert-timestamp -s -e start $objects -o "$here/$name"
}

pe x86_64 dll media_reader_x64.dll media_reader
pe i686 exe media_reader_x86.exe media_reader_variants
pe x86_64 dll other_language_x64.dll other_language
pe x86_64 dll no_resource_x64.dll
pe i686 dll no_version_x86.dll no_version
pe i686 dll big_version_x86.dll big_version
pe x86_64 exe max_version_x64.exe max_version

# The raw version resource out of a compiled .res file, for the ELF fixtures.
raw_version() {
  x86_64-w64-mingw32-windres --preprocessor=cpp -i "$1.rc" -O res -o "$1.res"
  python3 - "$1.res" "$1.bin" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pos = 0
while pos + 8 <= len(data):
    size, header = struct.unpack_from("<II", data, pos)
    kind = struct.unpack_from("<HH", data, pos + 8)
    if kind == (0xFFFF, 16):
        open(sys.argv[2], "wb").write(data[pos + header:pos + header + size])
        break
    pos = (pos + header + size + 3) & ~3
else:
    sys.exit("no version resource in " + sys.argv[1])
PY
}

raw_version media_reader
raw_version media_reader_variants

# An ELF executable and a 32-bit ELF object carrying the resource in a
# section of their own. The 32-bit one puts a one-byte section ahead so that
# the resource starts at an odd file offset.
as --64 elfentry.s -o elf64.o
objcopy --add-section .keo_version=media_reader.bin \
  --set-section-flags .keo_version=contents,alloc,load,readonly,data elf64.o elf64v.o
ld -m elf_x86_64 --build-id=none -s -e _start elf64v.o -o "$here/media_reader_elf64"
printf '.section .odd,"a"\n.byte 1\n' > odd.s
as --32 odd.s -o odd32.o
objcopy --add-section .keo_version=media_reader_variants.bin \
  --set-section-alignment .keo_version=1 \
  --set-section-flags .keo_version=contents,readonly,data odd32.o "$here/media_reader_variants_elf32.o"
echo "fixtures written to $here"

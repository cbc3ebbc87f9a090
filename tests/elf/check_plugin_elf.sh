#!/usr/bin/env bash
# One ELF property of the built plug-in, read with binutils for the target.
# Usage: check_plugin_elf.sh CHECK PLUGIN.so
# Environment: READELF, NM (the target's tools); per check FRAMEWORK_ARCHIVE,
# JSONCPP_LIBRARY, EXPECT_CLASS, EXPECT_MACHINE; STRING_ABI, the agent's
# std::string: cxx11 (GCC 5's default, and this one's) or old (the earlier one).
# Prints what it found and exits 1 naming every violation.
set -euo pipefail
check="$1"
lib="$2"
readelf="${READELF:-readelf}"
nm="${NM:-nm}"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Symbol names without a version suffix (name@VERSION, name@@VERSION).
strip_versions() { sed -e 's/@.*$//'; }

# std::string as the demangler spells it in this build's symbols.
if [ "${STRING_ABI:-cxx11}" = old ]; then
  string="std::string"
else
  string="std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"
fi

defined_dynamic() { "$nm" -D --defined-only "$1" | awk 'NF >= 3 { print $3 }' | strip_versions | sort -u; }
undefined_dynamic() { "$nm" -D --undefined-only "$1" | awk '{ print $NF }' | strip_versions | sort -u; }

case "$check" in
  file_name)
    name="$(basename "$lib")"
    echo "file name: $name"
    [ "$name" = "kpx7040_r4.so" ] || fail "file name is '$name', not kpx7040_r4.so"
    ;;

  architecture)
    header="$("$readelf" -h "$lib")"
    class="$(awk -F: '/^ *Class:/ { gsub(/^ +/, "", $2); print $2 }' <<<"$header")"
    data="$(awk -F: '/^ *Data:/ { gsub(/^ +/, "", $2); print $2 }' <<<"$header")"
    machine="$(awk -F: '/^ *Machine:/ { gsub(/^ +/, "", $2); print $2 }' <<<"$header")"
    type="$(awk -F: '/^ *Type:/ { gsub(/^ +/, "", $2); print $2 }' <<<"$header")"
    echo "class: $class; data: $data; machine: $machine; type: $type"
    [ "$class" = "$EXPECT_CLASS" ] || fail "class is $class, not $EXPECT_CLASS"
    [[ "$data" == *"little endian"* ]] || fail "data is '$data', not little endian"
    [[ "$machine" =~ $EXPECT_MACHINE ]] || fail "machine is '$machine', not /$EXPECT_MACHINE/"
    [[ "$type" == DYN* ]] || fail "type is '$type', not a shared object"
    ;;

  soname)
    soname="$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')"
    echo "SONAME: ${soname:-<none>}"
    [ "$soname" = "kpx7040_r4.so" ] || fail "SONAME is '${soname:-<none>}', not kpx7040_r4.so"
    ;;

  needed)
    # The platform's C and C++ run-time only; never the agent's libraries or JsonCpp.
    allowed=" libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1 "
    mapfile -t needed < <("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
    echo "NEEDED: ${needed[*]:-<none>}"
    for entry in "${needed[@]}"; do
      [[ "$allowed" == *" $entry "* ]] || fail "NEEDED $entry is not a C or C++ run-time library"
    done
    for required in libc.so.6 libstdc++.so.6; do
      [[ " ${needed[*]} " == *" $required "* ]] || fail "NEEDED lacks $required"
    done
    rpath="$("$readelf" -d "$lib" | grep -E '\((RPATH|RUNPATH)\)' || true)"
    [ -z "$rpath" ] || fail "carries a search path: $rpath"
    ;;

  entry_exported)
    # The agent resolves the plain name: a defined, global, default-visibility function.
    line="$("$readelf" --dyn-syms -W "$lib" | awk '$NF == "get_providers"')"
    echo "dynamic symbol: ${line:-<none>}"
    if [ -z "$line" ]; then
      fail "get_providers is not in the dynamic symbol table"
    else
      read -r _ _ _ type bind vis ndx _ <<<"$line"
      [ "$type" = "FUNC" ] || fail "get_providers is $type, not FUNC"
      [ "$bind" = "GLOBAL" ] || fail "get_providers binds $bind, not GLOBAL"
      [ "$vis" = "DEFAULT" ] || fail "get_providers has visibility $vis"
      [ "$ndx" != "UND" ] || fail "get_providers is undefined"
    fi
    # And it is all the library defines for others: every other name it uses binds
    # to the agent process or the run-time, and nothing of its own can be bound to
    # from outside (an agent's or another plug-in's copy would take its place).
    # Besides the globals, MIPS's linker keeps one local section symbol in the
    # dynamic table (relocations of local data refer to it); it binds nothing.
    defined="$("$readelf" --dyn-syms -W "$lib" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND"')"
    others="$(awk '$NF != "get_providers" && !($5 == "LOCAL" && $4 == "SECTION")' <<<"$defined")"
    sections="$(awk '$5 == "LOCAL" && $4 == "SECTION" { print $NF }' <<<"$defined")"
    echo "defined dynamic symbols besides get_providers: $(grep -c . <<<"$others" || true)"
    [ -z "$others" ] || fail "the library defines more than get_providers:
$(awk '{ print $NF }' <<<"$others" | "${CXXFILT:-c++filt}")"
    if [ -n "$sections" ]; then
      echo "local section symbols: $(echo $sections)"
      [[ "$EXPECT_MACHINE" == MIPS* ]] || fail "local section symbols in the dynamic table: $(echo $sections)"
      [ "$(grep -c . <<<"$sections")" -le 1 ] || fail "more than one local section symbol: $(echo $sections)"
    fi
    ;;

  framework_undefined)
    # Every strong definition of the agent's framework archive that the plug-in
    # uses stays undefined in it, bound to the agent process at load time.
    framework="$("$nm" --defined-only -g "$FRAMEWORK_ARCHIVE" 2>/dev/null |
      awk 'NF == 3 && $2 ~ /^[TDRB]$/ { print $3 }' | sort -u)"
    [ -n "$framework" ] || fail "no definitions read from $FRAMEWORK_ARCHIVE"
    duplicated="$(comm -12 <(defined_dynamic "$lib") <(echo "$framework"))"
    local_copies="$("$nm" --defined-only "$lib" | awk 'NF == 3 { print $3 }' | sort -u |
      comm -12 - <(echo "$framework"))"
    bound="$(comm -12 <(undefined_dynamic "$lib") <(echo "$framework"))"
    echo "framework symbols left to the agent: $(wc -l <<<"$bound")"
    [ -z "$duplicated$local_copies" ] ||
      fail "the plug-in defines framework symbols: $(echo $duplicated $local_copies)"
    # The out-of-line operations the device calls directly.
    demangled_undefined="$("$nm" -D -C --undefined-only "$lib" | sed -e 's/^ *U //' -e 's/@.*$//')"
    for wanted in \
      'SMDSPDevice::RefreshStatus()' \
      'SPModbus::modbus_read_registers(int, int)' \
      'SPModbus::InitSetting(Json::Value const&)' \
      'SMDVDevice::SendSP(int, unsigned char const*, unsigned int, bool)' \
      'SMDVDevice::Reset()' \
      'SMDVDevice::SaveDeviceHistory(unsigned char const*, unsigned int)' \
      "SMDVDevice::CheckAOReport($string const&, float)" \
      "SMDVDevice::CheckThreshold($string const&, $string const&, float const&, int)" \
      'SMDVDevice::DoBatchCheckThreshold(std::vector<rule_value, std::allocator<rule_value> > const&)' \
      'get_ttime(boost::posix_time::ptime)' \
      'SPModbus::SPModbus()' \
      'SPModbus::~SPModbus()'; do
      grep -qxF "$wanted" <<<"$demangled_undefined" || fail "$wanted is not an undefined reference"
    done
    ;;

  jsoncpp_undefined)
    # JsonCpp's own definitions: not the instances of the C++ library's templates
    # it exports too (std::, mangled _ZSt, _ZNSs, _ZNKSt, _ZTVSt, ...), which the
    # plug-in keeps hidden copies of like any code with the earlier std::string.
    jsoncpp="$(defined_dynamic "$JSONCPP_LIBRARY" | grep -vE '^_Z(T[VIS])?N?K?S[a-z]' || true)"
    [ -n "$jsoncpp" ] || fail "no definitions read from $JSONCPP_LIBRARY"
    duplicated="$("$nm" --defined-only "$lib" | awk 'NF == 3 { print $3 }' | strip_versions |
      sort -u | comm -12 - <(echo "$jsoncpp"))"
    bound="$(comm -12 <(undefined_dynamic "$lib") <(echo "$jsoncpp"))"
    echo "JsonCpp symbols left to the agent: $(wc -l <<<"$bound")"
    [ -z "$duplicated" ] || fail "the plug-in defines JsonCpp symbols: $(echo $duplicated)"
    [ -n "$bound" ] || fail "the plug-in references no JsonCpp symbol (settings reader missing?)"
    ;;

  string_abi)
    # The agent's std::string crosses the boundary, in the framework's calls and
    # Json::Value's. The C++11 one is std::__cxx11::basic_string; the earlier
    # one demangles as std::string outside std::__cxx11, and with it nothing of
    # the library may name __cxx11 (an [abi:cxx11] function, std::__cxx11::list):
    # an agent built so has none of them.
    abi="${STRING_ABI:-cxx11}"
    mangled="$("$nm" -D "$lib" | awk '{ print $NF }')"
    symbols="$("$nm" -D -C "$lib")"
    cxx11="$(grep 'cxx11' <<<"$mangled" || true)"
    earlier="$(grep -E '(^|[^:])std::(w?string\b|basic_string<)' <<<"$symbols" || true)"
    echo "string ABI $abi: $(grep -c . <<<"$cxx11" || true) symbols name __cxx11," \
         "$(grep -c . <<<"$earlier" || true) use the earlier std::string"
    case "$abi" in
      cxx11)
        [ -n "$cxx11" ] || fail "no symbol uses the C++11 std::string"
        [ -z "$earlier" ] || fail "symbols with the earlier std::string: $(head -n 5 <<<"$earlier")"
        ;;
      old)
        [ -n "$earlier" ] || fail "no symbol uses the earlier std::string"
        [ -z "$cxx11" ] || fail "symbols naming __cxx11: $(head -n 5 <<<"$cxx11" | "${CXXFILT:-c++filt}")"
        ;;
      *) fail "STRING_ABI is '$abi', not cxx11 or old" ;;
    esac
    ;;

  no_load_time_objects)
    # What runs at load: the run-time's frame_dummy and one initialiser per
    # translation unit with dynamic initialisation (_GLOBAL__sub_I_*); nothing
    # else (no constructor functions, no .ctors/.preinit_array). What those
    # initialisers can construct lives in writable data outside RELRO; there the
    # only objects allowed are run-time support and one std::ios_base::Init
    # (std::__ioinit, which GCC 12 puts in every translation unit that includes
    # <iostream>: the diagnostics go out through one).
    sections="$("$readelf" -S -W "$lib")"
    if grep -qE '\] \.(ctors|preinit_array) ' <<<"$sections"; then
      fail "has a .ctors or .preinit_array section"
    fi
    symbols="$("$readelf" -s -W "$lib")"
    grep -q "Symbol table '.symtab'" <<<"$symbols" || fail "no .symtab: check an unstripped build"
    pointer=$([ "$EXPECT_CLASS" = ELF64 ] && echo 8 || echo 4)
    init_bytes="$("$readelf" -d "$lib" | awk '/\(INIT_ARRAYSZ\)/ { print $(NF - 1) }')"
    entries=$(( ${init_bytes:-0} / pointer ))
    initialisers="$(awk '$4 == "FUNC" && $NF ~ /^_GLOBAL__sub_I_/ { print $NF }' <<<"$symbols")"
    count=$(grep -c . <<<"$initialisers" || true)
    has_frame_dummy=$(awk '$4 == "FUNC" && $NF == "frame_dummy"' <<<"$symbols" | grep -c . || true)
    echo ".init_array: $entries entries; frame_dummy: $has_frame_dummy; initialisers:" $initialisers
    [ "$entries" -eq $((has_frame_dummy + count)) ] ||
      fail ".init_array has $entries entries, but frame_dummy and $count _GLOBAL__sub_I_ account for $((has_frame_dummy + count))"

    # Writable sections that the program (not only the loader) can write.
    writable="$(awk '
      match($0, /\[ *[0-9]+\]/) {
        nr = substr($0, RSTART + 1, RLENGTH - 2) + 0
        split(substr($0, RSTART + RLENGTH), f, " ")
        name = f[1]; flags = f[7]
        if (flags ~ /W/ && name !~ /^\.(data\.rel\.ro|got|got\.plt|init_array|fini_array|dynamic|rld_map)$/)
          print nr " " name
      }' <<<"$sections")"
    echo "writable data sections:" $(awk '{ print $2 }' <<<"$writable")
    objects="$(awk -v list="$writable" '
      BEGIN { n = split(list, w, "\n"); for (i = 1; i <= n; i++) { split(w[i], p, " "); sec[p[1]] = p[2] } }
      $1 ~ /^[0-9]+:$/ && ($4 == "OBJECT" || $4 == "TLS") && ($7 in sec) { print $NF }' <<<"$symbols" | sort -u)"
    support='^(_ZStL8__ioinit|completed\.[0-9]+|__dso_handle|__TMC_END__|DW\.ref\.__gxx_personality_v0|_GLOBAL_OFFSET_TABLE_)$'
    echo "objects in writable data:" $objects
    own="$(grep -vE "$support" <<<"$objects" || true)"
    ioinit=$("$readelf" -s -W "$lib" | awk '$1 ~ /^[0-9]+:$/ && $4 == "OBJECT" && $NF ~ /^_ZStL8__ioinit/' | grep -c . || true)
    echo "std::ios_base::Init objects: $ioinit"
    [ "$ioinit" -le 1 ] || fail "$ioinit std::ios_base::Init objects are built at load, not one"
    [ -z "$own" ] || fail "objects in writable data besides iostream's initialiser: $(echo $own | "${CXXFILT:-c++filt}")"
    ;;

  *)
    echo "unknown check: $check" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok: $check"

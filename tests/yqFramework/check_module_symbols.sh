#!/usr/bin/env bash
# Checks the dynamic symbols of module libraries: a module exports the two module functions and imports
# the framework from the host; it never carries a copy of the framework's code or statics.
#   check_module_symbols.sh <fixture folder> [<module folder>...]
# In the fixture folder the check is strict (nothing but the module functions is exported, apart from the
# standard library's own template instances, which its headers give default visibility; and the fixture
# without a create function really lacks it); in module folders (bin/lib) every libyq*.so must export
# both functions and define no framework symbol.
set -uo pipefail
fixtures=$1
shift
status=0
framework_symbols='^(_ZN|_ZNK|_ZTV|_ZTI|_ZTS)(9framework|N9framework|6common6detail11FactoryCore|N6common6detail11FactoryCore|6common12ConfigReader)'

check() {
  local file=$1 strict=$2
  local defined undefined
  defined=$(nm -D --defined-only "$file" | awk '{print $NF}')
  undefined=$(nm -D --undefined-only "$file" | awk '{print $NF}')
  local name
  name=$(basename "$file")
  if [ "$strict" = yes ]; then
    extra=$(grep -vxE 'create_module_impl|destory_module_impl|_init|_fini|_edata|_end|__bss_start' <<<"$defined" |
            grep -vE '^_Z(GV)?(T[ISV])?Z?N?K?(St|9__gnu_cxx)')
    if [ -n "$extra" ]; then echo "$name exports more than the module functions:"; echo "$extra" | head; status=1; fi
  fi
  if grep -qE "$framework_symbols" <<<"$defined"; then
    echo "$name carries framework symbols:"; grep -E "$framework_symbols" <<<"$defined" | head; status=1
  fi
  if [ "$name" = libyqNoCreate.so ]; then
    if grep -qx create_module_impl <<<"$defined"; then echo "$name should lack create_module_impl"; status=1; fi
  elif ! grep -qx create_module_impl <<<"$defined"; then
    echo "$name does not export create_module_impl"; status=1
  fi
  if ! grep -qx destory_module_impl <<<"$defined"; then echo "$name does not export destory_module_impl"; status=1; fi
  if ! grep -q '^_ZN9framework10ModuleImplC2ERK7QString$' <<<"$undefined"; then
    echo "$name does not import the framework's module base from the host"; status=1
  fi
}

count=0
for f in "$fixtures"/libyq*.so; do
  [ -e "$f" ] || continue
  check "$f" yes
  count=$((count + 1))
done
if [ "$count" -eq 0 ]; then echo "no fixture libraries in $fixtures"; exit 1; fi
for dir in "$@"; do
  for f in "$dir"/libyq*.so; do
    [ -e "$f" ] || continue
    check "$f" no
  done
done
[ $status -eq 0 ] && echo "checked $count fixtures and the modules of: $*"
exit $status

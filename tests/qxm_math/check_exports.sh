#!/bin/sh
# Checks QXM's export table: the six plain test exports and some decorated
# class members are present, and nothing outside the intended surface is.
# Usage: check_exports.sh native|windows <library> [c++filt]
set -eu
mode=$1
lib=$2
filt=${3:-c++filt}

case $mode in
  native) names=$(nm -D --defined-only "$lib" | awk '{print $NF}') ;;
  windows)
    names=$(x86_64-w64-mingw32-objdump -p "$lib" |
      sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p') ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

status=0
for want in TestQXMathV2 TestQXMathV3 TestQXMathV4 TestQXMathM3 TestQXMathM4 TestQXMathTfm \
    AddFrame AddFrameRaw ClearUHBFrame SetMotionMode GetLatestFDPos TestInt TestFloat TestFloatArr Unproject SetStdSizeFD SetStdSizeFD2 \
    _ZN8Vector3f9NormalizeEv _ZN8Vector3f3oneE _ZN10Matrix4x4f11Invert_FullERKS_RS_ \
    _ZNK11Quaternionf8ApplyRotERK8Vector3fS2_ _ZN9Transform9SetParentEPS_15SetParentOption \
    _ZNK9Transform11GetPositionEv _ZTV9Transform; do
  if ! printf '%s\n' "$names" | grep -qx "$want"; then
    echo "missing export: $want"
    status=1
  fi
done

# The intended surface: the math classes' members and tables, the plain
# exports of the library's parts, and the linker's own markers.
classes='Vector2f|Vector3f|Vector4f|Quaternionf|Matrix3x3f|Matrix4x4f|Transform'
plain='TestQXMath(V2|V3|V4|M3|M4|Tfm)|AddFrame|AddFrameRaw|ClearUHBFrame|SetMotionMode|GetLatestFDPos|TestInt|TestFloat|TestFloatArr|Unproject|SetStdSizeFD|SetStdSizeFD2|CalcPalmTfms|TestPalms'
# AddressSanitizer adds an __odr_asan. twin for each exported variable.
unexpected=$(printf '%s\n' "$names" | grep -v '^$' | sed 's/^__odr_asan\.//' | "$filt" |
  grep -Ev "^(($classes)::|(vtable|typeinfo|typeinfo name) for ($classes)\$|($plain)\$|(_init|_fini|__bss_start|_edata|_end)\$)" || true)
if [ -n "$unexpected" ]; then
  echo "unexpected exports:"
  printf '%s\n' "$unexpected"
  status=1
fi
count=$(printf '%s\n' "$names" | grep -vc '^$' || true)
[ $status -eq 0 ] && echo "export table of $lib: $count names, all intended"
exit $status

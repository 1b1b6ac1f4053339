#!/usr/bin/env bash
# check-hardening.sh ROOT: every ELF file under ROOT (a package unpacked) carries the hardening the build
# gives it: RELRO with BIND_NOW, a position-independent program, the stack protector; and the programs use
# fortified functions (_FORTIFY_SOURCE). Prints one line per file; exits 1 on the first lack it finds.
set -euo pipefail
root=${1:?usage: check-hardening.sh ROOT}
failed=0
fortified=0
count=0
while IFS= read -r -d '' f; do
    head -c 4 "$f" | grep -q $'\x7fELF' || continue
    count=$((count + 1))
    lacks=()
    readelf -lW "$f" | grep -q 'GNU_RELRO' || lacks+=(relro)
    readelf -dW "$f" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || lacks+=(bind-now)
    if readelf -lW "$f" | grep -q 'INTERP'; then
        readelf -hW "$f" | grep -q 'Type:.*DYN' || lacks+=(pie)
    fi
    symbols=$(readelf --dyn-syms -W "$f")
    grep -q '__stack_chk_fail' <<<"$symbols" || lacks+=(stack-protector)
    chk=$(grep -Ec '__[a-z0-9_]+_chk(@|$)' <<<"$symbols" || true)
    [ "$chk" -eq 0 ] || fortified=$((fortified + 1))
    if [ ${#lacks[@]} -eq 0 ]; then
        echo "ok    ${f#"$root"} (fortified functions: $chk)"
    else
        echo "LACKS ${f#"$root"}: ${lacks[*]}" >&2
        failed=1
    fi
done < <(find "$root" -type f \( -path '*/bin/*' -o -name '*.so*' \) -print0)
[ "$count" -gt 0 ] || { echo "no ELF file under $root" >&2; exit 1; }
[ "$fortified" -gt 0 ] || { echo "no file uses a fortified function: _FORTIFY_SOURCE was not on" >&2; exit 1; }
exit "$failed"

#!/bin/sh
# The terminal baseline: the same questions as the calculator, asked by a
# shell script in xterm, so a plain terminal's figures sit beside ours.
echo "Vorendil szamologepe"
while :; do
    echo "irj be egy szamot!"
    printf '? '
    read -r a
    echo "irj be egy masik szamot!"
    printf '? '
    read -r b
    echo "a 2 szam osszege:"
    awk -v a="$a" -v b="$b" 'BEGIN { printf " %g \n", a + b }'
    while :; do
        echo "akarsz meg osszeadni? (i/n)"
        printf '? '
        read -r answer
        case "$answer" in
            i) continue 2 ;;
            n) echo "koszonom hogy hasznaltad a szoftvert!"; exit 0 ;;
            *) echo "nem jo betut irtal be!" ;;
        esac
    done
done

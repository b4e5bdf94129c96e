# Sourced by the scripts that run programs under wine.
# wine_as_user WINE_DIR OWNED_DIR [VAR=value...] sets `in_wine`, the command
# prefix that runs a program with its own prefix in WINE_DIR, and `as_user`.
# Under wine as root a read-only file opens for writing, so as root it runs
# as the ordinary user qdrfix-wine, who is given OWNED_DIR. No prompts for
# Mono or Gecko, no debug noise, and a UTF-8 locale, without which wine
# garbles Japanese names.
wine_as_user() {
    local wine_dir="$1" owned="$2"
    shift 2
    mkdir -p "$wine_dir/prefix" "$wine_dir/home"
    as_user=()
    if [[ $(id -u) -eq 0 ]]; then
        local user=qdrfix-wine
        if ! id -u "$user" >/dev/null 2>&1; then
            useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
        fi
        chown -R "$user:" "$owned"
        as_user=(runuser -u "$user" --)
    fi
    in_wine=("${as_user[@]}" env HOME="$wine_dir/home" WINEPREFIX="$wine_dir/prefix" WINEDEBUG=-all
        WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8 "$@")
}

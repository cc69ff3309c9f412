#!/bin/sh
# For "Команда при ошибке" (FAIL_BAT): Kelvane runs it after a failed or
# refused backup with the archive's name and the audit file's name.
# Mails the tail of the audit log to KELVANE_MAIL_TO (root by default) when
# `mail` is installed; otherwise says it to syslog, where journalctl shows it.
to=${KELVANE_MAIL_TO:-root}
subject="Kelvane: backup failed on $(hostname): ${1:-no archive}"
if command -v mail >/dev/null 2>&1; then
    { echo "$subject"; echo; [ -r "$2" ] && tail -n 40 "$2" | iconv -f cp1251 -t utf-8; } |
        mail -s "$subject" "$to"
else
    logger -p user.err -t kelvane-failure "$subject (audit log: ${2:-none})"
fi

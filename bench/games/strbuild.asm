; Text built by concatenation: lines a letter at a time with a number every ten letters, each
; line added to the text with a line end every fifty letters; then walked a character at a time
; with string_char_at and ord (the length asked for in the loop's condition): a hash of the codes
; and a count of the vowels.
;   function main(n) {
;       var s = "", line = "";
;       for (var i = 0; i < n; i++) {
;           line += chr(97 + (i * 7) % 26);
;           if (i % 10 == 9) line += string(i % 100);
;           if (i % 50 == 49) { s = s + line + "\n"; line = ""; }
;       }
;       var h = 0, vowels = 0;
;       for (var p = 1; p <= string_length(s); p++) {
;           var c = string_char_at(s, p);
;           h = (h * 31 + ord(c)) % 1000003;
;           if (c == "a" || c == "e" || c == "i" || c == "o" || c == "u") vowels++;
;       }
;       return h * 1000 + (vowels + string_length(s)) % 1000;
;   }
== qel_Script_main args=1
    push.s ""
    pop.v.s local $s$
    push.s ""
    pop.v.s local $line$
    push.i.e 0
    pop.v.i local $i$
build:
    push.l.v $i$
    push.v bargs $argument0$
    set.v.v lt
    bf built
    push.l.v $line$
    push.l.v $i$
    push.i.e 7
    mul.i.v
    push.i.e 26
    mod.i.v
    push.i.e 97
    add.i.v
    call.i chr 1
    add.v.v
    pop.v.v local $line$
    push.l.v $i$
    push.i.e 10
    mod.i.v
    push.i.e 9
    set.i.v eq
    bf no_number
    push.l.v $line$
    push.l.v $i$
    push.i.e 100
    mod.i.v
    call.i string 1
    add.v.v
    pop.v.v local $line$
no_number:
    push.l.v $i$
    push.i.e 50
    mod.i.v
    push.i.e 49
    set.i.v eq
    bf no_line
    push.l.v $s$
    push.l.v $line$
    add.v.v
    push.s "\n"
    add.s.v
    pop.v.v local $s$
    push.s ""
    pop.v.s local $line$
no_line:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b build
built:
    push.i.e 0
    pop.v.i local $h$
    push.i.e 0
    pop.v.i local $vowels$
    push.i.e 1
    pop.v.i local $p$
walk:
    push.l.v $p$
    push.l.v $s$
    call.i string_length 1
    set.v.v le
    bf walked
    push.l.v $p$
    push.l.v $s$
    call.i string_char_at 2
    pop.v.v local $c$
    push.l.v $h$
    push.i.e 31
    mul.i.v
    push.l.v $c$
    call.i ord 1
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $h$
    push.l.v $c$
    push.s "a"
    set.s.v eq
    bt vowel
    push.l.v $c$
    push.s "e"
    set.s.v eq
    bt vowel
    push.l.v $c$
    push.s "i"
    set.s.v eq
    bt vowel
    push.l.v $c$
    push.s "o"
    set.s.v eq
    bt vowel
    push.l.v $c$
    push.s "u"
    set.s.v eq
    bf next
vowel:
    push.l.v $vowels$
    push.i.e 1
    add.i.v
    pop.v.v local $vowels$
next:
    push.l.v $p$
    push.i.e 1
    add.i.v
    pop.v.v local $p$
    b walk
walked:
    push.l.v $h$
    push.i 1000
    mul.i.v
    push.l.v $vowels$
    push.l.v $s$
    call.i string_length 1
    add.v.v
    push.i 1000
    mod.i.v
    add.v.v
    ret.v

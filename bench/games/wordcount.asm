; Word counts kept in a struct used as a map from word to count: 1000 words made of three
; syllables, n words drawn at random and counted through variable_struct_exists/get/set, then a
; checksum of every word's count.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.s "do"
    conv.s.v
    push.s "zen"
    conv.s.v
    push.s "qui"
    conv.s.v
    push.s "or"
    conv.s.v
    push.s "bal"
    conv.s.v
    push.s "ne"
    conv.s.v
    push.s "tsu"
    conv.s.v
    push.s "mi"
    conv.s.v
    push.s "ro"
    conv.s.v
    push.s "ka"
    conv.s.v
    call.i @@NewQELArray@@ 10
    pop.v.v local $syl$
    push.i.e 0
    pop.v.i local $k$
make:
    push.l.v $k$
    push.i 1000
    set.i.v lt
    bf made
    push.l.v $k$
    push.i.e 10
    mod.i.v
    conv.v.i
    push.v local $syl$ []
    push.l.v $k$
    push.i.e 10
    rem.i.v
    push.i.e 10
    mod.i.v
    conv.v.i
    push.v local $syl$ []
    add.v.v
    push.l.v $k$
    push.i.e 100
    rem.i.v
    push.i.e 10
    mod.i.v
    conv.v.i
    push.v local $syl$ []
    add.v.v
    push.l.v $k$
    conv.v.i
    pop.v.v local $words$ []
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b make
made:
    call.i @@NewObject@@ 0
    pop.v.v local $counts$
    push.d 2024
    pop.v.d local $seed$
    push.i.e 0
    pop.v.i local $i$
draw:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf drawn
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.l.v $seed$
    push.i 1000
    mod.i.v
    conv.v.i
    push.v local $words$ []
    pop.v.v local $w$
    push.l.v $w$
    push.l.v $counts$
    call.i variable_struct_exists 2
    conv.v.b
    bf first
    push.l.v $w$
    push.l.v $counts$
    call.i variable_struct_get 2
    push.i.e 1
    add.i.v
    push.l.v $w$
    push.l.v $counts$
    call.i variable_struct_set 3
    popz.v
    b counted
first:
    push.i.e 1
    conv.i.v
    push.l.v $w$
    push.l.v $counts$
    call.i variable_struct_set 3
    popz.v
counted:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b draw
drawn:
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $k$
check:
    push.l.v $k$
    push.i 1000
    set.i.v lt
    bf done
    push.l.v $k$
    conv.v.i
    push.v local $words$ []
    push.l.v $counts$
    call.i variable_struct_get 2
    pop.v.v local $c$
    push.l.v $c$
    call.i is_undefined 1
    conv.v.b
    bf have
    push.i.e 0
    pop.v.i local $c$
have:
    push.l.v $sum$
    push.i.e 31
    mul.i.v
    push.l.v $c$
    push.l.v $k$
    push.i.e 1
    add.i.v
    mul.v.v
    add.v.v
    push.i 1000000007
    mod.i.v
    pop.v.v local $sum$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b check
done:
    push.l.v $sum$
    ret.v

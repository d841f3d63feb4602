; An array in a local filled one element past its end at a time (the index is its length), a
; pass that adds to every element in place (the kind and index duplicated for the read and the
; store), then summed.
;   function main(n) {
;       var a = [];
;       for (var i = 0; i < n; i++) a[array_length(a)] = (i * 7) % 1000;
;       for (var i = 0; i < n; i++) a[i] += i % 3;
;       var sum = 0;
;       for (var i = 0; i < array_length(a); i++) sum += a[i];
;       return sum;
;   }
== qel_Script_main args=1
    call.i @@NewQELArray@@ 0
    pop.v.v local $a$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.v bargs $argument0$
    set.v.v lt
    bf filled
    push.l.v $i$
    push.i.e 7
    mul.i.v
    push.i 1000
    mod.i.v
    push.l.v $a$
    call.i array_length 1
    conv.v.i
    pop.v.v local $a$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.i.e 0
    pop.v.i local $i$
bump:
    push.l.v $i$
    push.v bargs $argument0$
    set.v.v lt
    bf bumped
    push.i.e -7
    push.l.v $i$
    conv.v.i
    dup.i 1
    push.v stack $a$ []
    push.l.v $i$
    push.i.e 3
    mod.i.v
    add.v.v
    pop.i.v stack $a$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b bump
bumped:
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $i$
sum:
    push.l.v $i$
    push.l.v $a$
    call.i array_length 1
    set.v.v lt
    bf summed
    push.l.v $sum$
    push.l.v $i$
    conv.v.i
    push.v local $a$ []
    add.v.v
    pop.v.v local $sum$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b sum
summed:
    push.l.v $sum$
    ret.v

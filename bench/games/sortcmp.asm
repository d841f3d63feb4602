; array_sort of 2000 structs with a comparison method (by key, then by id), round after round
; on fresh arrays of struct literals. Returns a checksum of the sorted orders.
;   function by_key(a, b) {
;       if (a.key != b.key) return a.key - b.key;
;       return a.id - b.id;
;   }
== qel_Script_by_key args=2
    push.v arg #0
    push.v holder $key$
    push.v arg #1
    push.v holder $key$
    set.v.v ne
    bf same_key
    push.v arg #0
    push.v holder $key$
    push.v arg #1
    push.i.e -9
    push.v stack $key$
    sub.v.v
    ret.v
same_key:
    push.v bargs $argument0$
    push.i.e -9
    push.v stack $id$
    push.v bargs $argument1$
    push.v holder $id$
    sub.v.v
    ret.v

;   function main(rounds) {
;       var total = 0, cmp = method(undefined, by_key);
;       for (var r = 0; r < rounds; r++) {
;           var arr = array_create(2000), seed = r + 1;
;           for (var i = 0; i < 2000; i++) {
;               seed = (seed * 16807) % 2147483647;
;               arr[i] = { key: seed % 500, id: i };
;           }
;           array_sort(arr, cmp);
;           for (var i = 0; i < 2000; i++) total = (total + arr[i].id * (i % 97 + 1)) % 1000003;
;       }
;       return total;
;   }
== qel_Script_main args=1
    push.i.e 0
    pop.v.i local $total$
    pushref fn:qel_Script_by_key
    push.v builtin $undefined$
    call.i method 2
    pop.v.v local $cmp$
    push.i.e 0
    pop.v.i local $r$
rounds:
    push.l.v $r$
    push.v bargs $argument0$
    set.v.v lt
    bf done
    push.i 2000
    conv.i.v
    call.i array_create 1
    pop.v.v local $arr$
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $seed$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.i 2000
    set.i.v lt
    bf filled
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.l.v $i$
    push.s "id"
    conv.s.v
    push.l.v $seed$
    push.i 500
    mod.i.v
    push.s "key"
    conv.s.v
    call.i @@NewObject@@ 4
    push.l.v $i$
    conv.v.i
    pop.v.v local $arr$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.l.v $cmp$
    push.l.v $arr$
    call.i array_sort 2
    popz.v
    push.i.e 0
    pop.v.i local $i$
sum:
    push.l.v $i$
    push.i 2000
    set.i.v lt
    bf summed
    push.l.v $total$
    push.l.v $i$
    conv.v.i
    push.v local $arr$ []
    push.v holder $id$
    push.l.v $i$
    push.i.e 97
    mod.i.v
    push.i.e 1
    add.i.v
    mul.v.v
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $total$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b sum
summed:
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b rounds
done:
    push.l.v $total$
    ret.v

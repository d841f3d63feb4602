; Callbacks: functions passed as values and called through them. A helper runs a function over
; every element of an array, another folds an array with a function; the functions are made
; where they are used, bound to the running instance, and write its variables; the built-in
; array_foreach takes one too, and a function kept in an instance variable is called through it
; every step. Returns a checksum of the folds and the instance's counters.
;   function each(arr, fn) { for (var i = 0; i < array_length(arr); i++) fn(arr[i], i); }
;   function fold(arr, fn, acc) {
;       for (var i = 0; i < array_length(arr); i++) acc = fn(acc, arr[i]);
;       return acc;
;   }
== qel_Script_each args=2
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.v bargs $argument0$
    call.i array_length 1
    set.v.v lt
    bf done
    push.l.v $i$
    push.i.e -15
    push.l.v $i$
    conv.v.i
    push.v stack $argument0$ []
    call.i @@This@@ 0
    push.v bargs $argument1$
    call.v 2
    popz.v
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    exit.i

== qel_Script_fold args=3
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.v bargs $argument0$
    call.i array_length 1
    set.v.v lt
    bf done
    push.i.e -15
    push.l.v $i$
    conv.v.i
    push.v stack $argument0$ []
    push.v bargs $argument2$
    call.i @@This@@ 0
    push.v bargs $argument1$
    call.v 2
    pop.v.v bargs $argument2$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.v bargs $argument2$
    ret.v

;   (the functions made in main)
;   function(v, i) { total += v * (i % 3); }
;   function(a, b) { return a > b ? a : b; }
;   function(a, b) { return a + b; }
;   function(v, i) { if (v > 50) hot += 1; }
;   function(d) { ticks += d; }
== qel_Script_main_add_to_total args=2
    push.v self $total$
    push.v bargs $argument0$
    push.v bargs $argument1$
    push.i.e 3
    mod.i.v
    mul.v.v
    add.v.v
    pop.v.v self $total$
    exit.i

== qel_Script_main_larger args=2
    push.v bargs $argument0$
    push.v bargs $argument1$
    set.v.v gt
    bf right
    push.v bargs $argument0$
    b chosen
right:
    push.v bargs $argument1$
chosen:
    ret.v

== qel_Script_main_sum args=2
    push.v bargs $argument0$
    push.v bargs $argument1$
    add.v.v
    ret.v

== qel_Script_main_count_hot args=2
    push.v bargs $argument0$
    push.i.e 50
    set.i.v gt
    bf cold
    push.v self $hot$
    push.i.e 1
    add.i.v
    pop.v.v self $hot$
cold:
    exit.i

== qel_Script_main_tick args=1
    push.v self $ticks$
    push.v bargs $argument0$
    add.v.v
    pop.v.v self $ticks$
    exit.i

;   function main(n) {
;       var items = [];
;       for (var i = 0; i < 64; i++) items[i] = (i * 37) % 101;
;       total = 0; hot = 0; ticks = 0;
;       on_tick = function(d) { ticks += d; };
;       var add_to_total = function(v, i) { total += v * (i % 3); };
;       var larger = function(a, b) { return a > b ? a : b; };
;       var sum = function(a, b) { return a + b; };
;       var check = 0;
;       for (var s = 0; s < n; s++) {
;           each(items, add_to_total);
;           check = (check + fold(items, larger, 0) + fold(items, sum, s % 7)) % 1000003;
;           array_foreach(items, function(v, i) { if (v > 50) hot += 1; });
;           on_tick(s % 3);
;           items[s % 64] = (items[s % 64] + s) % 101;
;       }
;       return (check + total % 1000003 + hot + ticks) % 1000003;
;   }
== qel_Script_main args=1
    call.i @@NewQELArray@@ 0
    pop.v.v local $items$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.i.e 64
    set.i.v lt
    bf filled
    push.l.v $i$
    push.i.e 37
    mul.i.v
    push.i.e 101
    mod.i.v
    push.i.e -7
    push.l.v $i$
    conv.v.i
    pop.v.v stack $items$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.i.e 0
    conv.i.v
    pop.v.v self $total$
    push.i.e 0
    conv.i.v
    pop.v.v self $hot$
    push.i.e 0
    conv.i.v
    pop.v.v self $ticks$
    pushref fn:qel_Script_main_tick
    call.i @@This@@ 0
    call.i method 2
    pop.v.v self $on_tick$
    pushref fn:qel_Script_main_add_to_total
    call.i @@This@@ 0
    call.i method 2
    pop.v.v local $add_to_total$
    pushref fn:qel_Script_main_larger
    call.i @@This@@ 0
    call.i method 2
    pop.v.v local $larger$
    pushref fn:qel_Script_main_sum
    call.i @@This@@ 0
    call.i method 2
    pop.v.v local $sum$
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $s$
steps:
    push.l.v $s$
    push.v bargs $argument0$
    set.v.v lt
    bf stepped
    ; each(items, add_to_total)
    push.l.v $add_to_total$
    push.l.v $items$
    call.i qel_Script_each 2
    popz.v
    ; check = (check + fold(items, larger, 0) + fold(items, sum, s % 7)) % 1000003
    push.l.v $check$
    push.i.e 0
    conv.i.v
    push.l.v $larger$
    push.l.v $items$
    call.i qel_Script_fold 3
    add.v.v
    push.l.v $s$
    push.i.e 7
    mod.i.v
    push.l.v $sum$
    push.l.v $items$
    call.i qel_Script_fold 3
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $check$
    ; array_foreach(items, function(v, i) { ... })
    pushref fn:qel_Script_main_count_hot
    call.i @@This@@ 0
    call.i method 2
    push.l.v $items$
    call.i array_foreach 2
    popz.v
    ; on_tick(s % 3)
    push.l.v $s$
    push.i.e 3
    mod.i.v
    call.i @@This@@ 0
    push.v self $on_tick$
    call.v 1
    popz.v
    ; items[s % 64] = (items[s % 64] + s) % 101
    push.i.e -7
    push.l.v $s$
    push.i.e 64
    mod.i.v
    conv.v.i
    push.v stack $items$ []
    push.l.v $s$
    add.v.v
    push.i.e 101
    mod.i.v
    push.i.e -7
    push.l.v $s$
    push.i.e 64
    mod.i.v
    conv.v.i
    pop.v.v stack $items$ []
    push.l.v $s$
    push.i.e 1
    add.i.v
    pop.v.v local $s$
    b steps
stepped:
    push.l.v $check$
    push.v self $total$
    push.i 1000003
    mod.i.v
    add.v.v
    push.v self $hot$
    add.v.v
    push.v self $ticks$
    add.v.v
    push.i 1000003
    mod.i.v
    ret.v

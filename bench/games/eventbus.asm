; An event bus: twelve listener structs each give the bus a method bound to themselves; n
; pseudo-random events (a kind and a value) are sent to every handler in turn, and a handler adds
; the values of its own kind, weighted. Every 64 events a hand-written filter keeps the listeners
; whose total passed a mark, and a hand-written map takes their totals, both through function
; values. Returns the handled count plus a checksum of the mapped totals.
== qel_Script_Listener args=2 constructor
    push.v arg #0
    pop.v.v self $kind$
    push.v arg #1
    pop.v.v self $weight$
    push.i.e 0
    pop.v.i self $total$
    pushref fn:qel_Script_Listener_on_event
    push.i.e -1
    conv.i.v
    call.i method 2
    pop.v.v self $on_event$
    exit.i

== qel_Script_Listener_on_event args=2
    push.v arg #0
    push.v self $kind$
    set.v.v eq
    bf other_kind
    push.v self $total$
    push.v arg #1
    push.v self $weight$
    mul.v.v
    add.v.v
    pop.v.v self $total$
    push.i.e 1
    conv.i.v
    ret.v
other_kind:
    push.i.e 0
    conv.i.v
    ret.v

== qel_Script_filter args=2
    push.v arg #0
    pop.v.v local $items$
    push.v arg #1
    pop.v.v local $keep$
    call.i @@NewQELArray@@ 0
    pop.v.v local $out$
    push.i.e 0
    pop.v.i local $i$
each:
    push.l.v $i$
    push.l.v $items$
    call.i array_length 1
    set.v.v lt
    bf done
    push.l.v $i$
    conv.v.i
    push.v local $items$ []
    push.i.e -1
    conv.i.v
    push.l.v $keep$
    call.v 1
    conv.v.b
    bf skip
    push.l.v $i$
    conv.v.i
    push.v local $items$ []
    push.l.v $out$
    call.i array_push 2
    popz.v
skip:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b each
done:
    push.l.v $out$
    ret.v

== qel_Script_map args=2
    push.v arg #0
    pop.v.v local $items$
    push.v arg #1
    pop.v.v local $f$
    push.l.v $items$
    call.i array_length 1
    call.i array_create 1
    pop.v.v local $out$
    push.i.e 0
    pop.v.i local $i$
each:
    push.l.v $i$
    push.l.v $items$
    call.i array_length 1
    set.v.v lt
    bf done
    push.l.v $i$
    conv.v.i
    push.v local $items$ []
    push.i.e -1
    conv.i.v
    push.l.v $f$
    call.v 1
    push.l.v $i$
    conv.v.i
    pop.v.v local $out$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b each
done:
    push.l.v $out$
    ret.v

== qel_Script_is_busy args=1
    push.v arg #0
    push.v holder $total$
    push.v self $mark$
    set.v.v gt
    conv.b.v
    ret.v

== qel_Script_total_of args=1
    push.v arg #0
    push.v holder $total$
    push.i.e 1000
    mod.i.v
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    call.i @@NewQELArray@@ 0
    pop.v.v local $listeners$
    call.i @@NewQELArray@@ 0
    pop.v.v local $handlers$
    push.i.e 0
    pop.v.i local $i$
make:
    push.l.v $i$
    push.i.e 12
    set.i.v lt
    bf made
    push.l.v $i$
    push.i.e 1
    add.i.v
    push.l.v $i$
    push.i.e 4
    mod.i.v
    pushref fn:qel_Script_Listener
    call.i @@NewQELObject@@ 3
    pop.v.v local $l$
    push.l.v $l$
    push.l.v $listeners$
    call.i array_push 2
    popz.v
    push.l.v $l$
    push.v holder $on_event$
    push.l.v $handlers$
    call.i array_push 2
    popz.v
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b make
made:
    pushref fn:qel_Script_is_busy
    push.i.e -1
    conv.i.v
    call.i method 2
    pop.v.v local $is_busy$
    pushref fn:qel_Script_total_of
    push.i.e -1
    conv.i.v
    call.i method 2
    pop.v.v local $total_of$
    push.i.e 0
    pop.v.i self $mark$
    push.i.e 3
    pop.v.i local $seed$
    push.i.e 0
    pop.v.i local $handled$
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $e$
event:
    push.l.v $e$
    push.l.v $n$
    set.v.v lt
    bf events_done
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.l.v $seed$
    push.i.e 4
    mod.i.v
    pop.v.v local $kind$
    push.l.v $seed$
    push.i.e 100
    mod.i.v
    pop.v.v local $value$
    push.i.e 0
    pop.v.i local $i$
send:
    push.l.v $i$
    push.l.v $handlers$
    call.i array_length 1
    set.v.v lt
    bf sent
    push.l.v $handled$
    push.l.v $value$
    push.l.v $kind$
    push.i.e -1
    conv.i.v
    push.l.v $i$
    conv.v.i
    push.v local $handlers$ []
    call.v 2
    add.v.v
    pop.v.v local $handled$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b send
sent:
    push.l.v $e$
    push.i.e 63
    and.i.v
    push.i.e 63
    set.i.v eq
    bf next_event
    push.l.v $e$
    push.i.e 4
    mul.i.v
    pop.v.v self $mark$
    push.l.v $total_of$
    push.l.v $is_busy$
    push.l.v $listeners$
    call.i qel_Script_filter 2
    call.i qel_Script_map 2
    pop.v.v local $totals$
    push.i.e 0
    pop.v.i local $i$
sum:
    push.l.v $i$
    push.l.v $totals$
    call.i array_length 1
    set.v.v lt
    bf next_event
    push.l.v $check$
    push.i.e 31
    mul.i.v
    push.l.v $i$
    conv.v.i
    push.v local $totals$ []
    add.v.v
    push.i 1000000007
    mod.i.v
    pop.v.v local $check$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b sum
next_event:
    push.l.v $e$
    push.i.e 1
    add.i.v
    pop.v.v local $e$
    b event
events_done:
    push.l.v $handled$
    push.l.v $check$
    add.v.v
    ret.v

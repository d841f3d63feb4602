; A document tree as a game keeps a save file or a level description: nested structs and arrays
; (a node holds an id, a label, a flag, a score, a position struct, a mixed array of tags and an
; array of four child nodes, four levels deep), walked recursively by a generic hasher that asks
; each value its kind (is_struct, is_array, then a switch on typeof) and visits a struct's members
; through variable_struct_get_names and variable_struct_get. Members are visited in whatever order
; the struct keeps them, so a struct's hash is a sum over its members. The tree is rebuilt every
; eighth round; returns a checksum of the n hashes.
== qel_Script_next_seed args=1
    push.v arg #0
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    ret.v

== qel_Script_Pos args=2 constructor
    push.v arg #0
    pop.v.v self $x$
    push.v arg #1
    pop.v.v self $y$
    exit.i

== qel_Script_Node args=2 constructor
    push.v arg #1
    pop.v.v local $seed$
    push.l.v $seed$
    push.i 1000
    mod.i.v
    pop.v.v self $id$
    push.s "node"
    push.l.v $seed$
    push.i.e 97
    mod.i.v
    call.i string 1
    add.v.s
    pop.v.v self $label$
    push.l.v $seed$
    push.i.e 3
    mod.i.v
    push.i.e 0
    set.i.v eq
    pop.v.b self $active$
    push.l.v $seed$
    push.i.e 40
    mod.i.v
    push.i.e 4
    conv.i.d
    div.d.v
    pop.v.v self $score$
    push.l.v $seed$
    push.i 480
    mod.i.v
    push.l.v $seed$
    push.i 640
    mod.i.v
    pushref fn:qel_Script_Pos
    call.i @@NewQELObject@@ 3
    pop.v.v self $pos$
    push.l.v $seed$
    push.i.e 2
    mod.i.v
    push.i.e 0
    set.i.v eq
    conv.b.v
    push.s "t"
    push.l.v $seed$
    push.i.e 5
    mod.i.v
    call.i string 1
    add.v.s
    push.l.v $seed$
    push.i.e 7
    mod.i.v
    call.i @@NewQELArray@@ 3
    pop.v.v self $tags$
    call.i @@NewQELArray@@ 0
    pop.v.v self $children$
    push.v arg #0
    push.i.e 0
    set.i.v gt
    bf leaf
    push.i.e 0
    pop.v.i local $c$
child:
    push.l.v $c$
    push.i.e 4
    set.i.v lt
    bf leaf
    push.l.v $seed$
    push.l.v $c$
    add.v.v
    call.i qel_Script_next_seed 1
    push.v arg #0
    push.i.e 1
    sub.i.v
    pushref fn:qel_Script_Node
    call.i @@NewQELObject@@ 3
    push.v self $children$
    call.i array_push 2
    popz.v
    push.l.v $c$
    push.i.e 1
    add.i.v
    pop.v.v local $c$
    b child
leaf:
    exit.i

== qel_Script_hash_value args=1
    push.v arg #0
    pop.v.v local $v$
    push.l.v $v$
    call.i is_struct 1
    conv.v.b
    bf not_struct
    push.l.v $v$
    call.i variable_struct_get_names 1
    pop.v.v local $names$
    push.i.e 0
    pop.v.i local $h$
    push.i.e 0
    pop.v.i local $i$
member:
    push.l.v $i$
    push.l.v $names$
    call.i array_length 1
    set.v.v lt
    bf members_done
    push.l.v $i$
    conv.v.i
    push.v local $names$ []
    pop.v.v local $name$
    push.l.v $h$
    push.l.v $name$
    call.i string_length 1
    push.i.e 131
    mul.i.v
    add.v.v
    push.l.v $name$
    push.l.v $v$
    call.i variable_struct_get 2
    call.i qel_Script_hash_value 1
    push.i.e 1
    conv.i.v
    push.l.v $name$
    call.i string_byte_at 2
    mul.v.v
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $h$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b member
members_done:
    push.l.v $h$
    push.i.e 7
    add.i.v
    push.i 1000003
    mod.i.v
    ret.v
not_struct:
    push.l.v $v$
    call.i is_array 1
    conv.v.b
    bf scalar
    push.i.e 1
    pop.v.i local $h$
    push.i.e 0
    pop.v.i local $i$
element:
    push.l.v $i$
    push.l.v $v$
    call.i array_length 1
    set.v.v lt
    bf elements_done
    push.l.v $h$
    push.i.e 31
    mul.i.v
    push.l.v $i$
    conv.v.i
    push.v local $v$ []
    call.i qel_Script_hash_value 1
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $h$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b element
elements_done:
    push.l.v $h$
    ret.v
scalar:
    push.l.v $v$
    call.i typeof 1
    dup.v 0
    push.s "string"
    set.s.v eq
    bt is_string
    dup.v 0
    push.s "number"
    set.s.v eq
    bt is_number
    dup.v 0
    push.s "int32"
    set.s.v eq
    bt is_number
    dup.v 0
    push.s "int64"
    set.s.v eq
    bt is_number
    dup.v 0
    push.s "bool"
    set.s.v eq
    bt is_bool
    b other
is_string:
    popz.v
    push.l.v $v$
    call.i string_length 1
    push.i.e 3
    mul.i.v
    push.i.e 1
    conv.i.v
    push.l.v $v$
    call.i string_byte_at 2
    add.v.v
    ret.v
is_number:
    popz.v
    push.l.v $v$
    push.i.e 4
    mul.i.v
    call.i floor 1
    ret.v
is_bool:
    popz.v
    push.l.v $v$
    conv.v.b
    bf false_value
    push.i.e 5
    conv.i.v
    ret.v
false_value:
    push.i.e 2
    conv.i.v
    ret.v
other:
    popz.v
    push.i.e 1
    conv.i.v
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $r$
round:
    push.l.v $r$
    push.l.v $n$
    set.v.v lt
    bf done
    push.l.v $r$
    push.i.e 7
    and.i.v
    push.i.e 0
    set.i.v eq
    bf walk
    push.i 1000
    push.l.v $r$
    add.v.i
    push.i.e 4
    conv.i.v
    pushref fn:qel_Script_Node
    call.i @@NewQELObject@@ 3
    pop.v.v local $tree$
walk:
    push.l.v $total$
    push.i.e 3
    mul.i.v
    push.l.v $tree$
    call.i qel_Script_hash_value 1
    add.v.v
    push.i 1000000007
    mod.i.v
    pop.v.v local $total$
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b round
done:
    push.l.v $total$
    ret.v

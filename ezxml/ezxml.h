// A small non-validating XML reader: a whole document becomes a tree of
// element nodes held in memory, read through child and attribute lookups
// and released at once. libexpat tokenizes; the tree, its texts and the
// declared attribute defaults belong to the root node.
#pragma once

#include <cstddef>

typedef struct ezxml* ezxml_t;

// One element. The root node stands for the document element; its name is
// null when the document holds no element at all. Every text is
// NUL-terminated UTF-8 and lives until ezxml_free of the root.
struct ezxml {
    const char* name;         // tag name as written, namespace prefix included
    const char* const* attr;  // name, value, name, value, ... in document order, then null
    const char* txt;          // character content with entities decoded, not trimmed; "" when none
    size_t off;               // where this element starts within the parent's txt
    ezxml_t next;             // next element of the same name under the same parent
    ezxml_t sibling;          // next child of the parent whose name differs (the first of that name)
    ezxml_t ordered;          // next child of the parent in document order
    ezxml_t child;            // first child in document order
    ezxml_t parent;           // null on the root
};

// Reads the file whole and parses it. Null when the file cannot be opened
// or read; otherwise the root, which holds the elements read before any
// error together with the error text.
ezxml_t ezxml_parse_file(const char* path);

// As ezxml_parse_file over bytes in memory (copied as needed, not kept).
ezxml_t ezxml_parse_str(const char* data, size_t size);

// First child of xml whose name is exactly name; null for a missing node.
ezxml_t ezxml_child(ezxml_t xml, const char* name);

// Value of the attribute named exactly name; without one, the default the
// document's internal type declaration gives for this element and
// attribute; otherwise (and for a missing node) null.
const char* ezxml_attr(ezxml_t xml, const char* name);

// Releases a whole tree given its root; null and non-root nodes are left
// alone (a tree is released only as a whole).
void ezxml_free(ezxml_t xml);

// "[error near line %d]: %s" after a failed parse, "" otherwise (and for a
// missing node). Any node of the tree may be given.
const char* ezxml_error(ezxml_t xml);
